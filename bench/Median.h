#pragma once
// The median of a benchmark's samples: under a loaded machine a few starved runs pull a mean far off, while
// the median stays with the typical run.
#include <algorithm>
#include <vector>

namespace bench {

template <class T>
double median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}

}  // namespace bench
