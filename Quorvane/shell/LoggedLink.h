#pragma once
// What log lines show of a URL that came from outside: a deep link from any web page or program, or a
// callback the app opens. It may carry credentials (in its own authority or in a query value, encoded or
// not), which are left out; it may be megabytes long, of which a bounded prefix of each query value and of
// the whole is kept; and it may hold line breaks, which are percent-encoded so that it stays on its line.
#include <cstddef>
#include <string>
#include <string_view>

// `valueLimit` is the number of bytes kept of each query value; 0 keeps only their lengths, for URLs whose
// values may be secret (the signatures a callback carries).
std::string loggedLink(std::string_view url, std::size_t valueLimit = 256);
