// What the log keeps of a deep link: it comes from any web page or program, so a callback's credentials are
// left out, and a link of megabytes leaves a line of bounded length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUrl>

#include "ShellTestSupport.h"
#include "platform/Codecs.h"

namespace {

using namespace shelltest;
using ::testing::HasSubstr;
using ::testing::Not;

std::string encoded(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

std::string request(const std::string& json) {
    return platform::base64Encoded(platform::Bytes(json.begin(), json.end()));
}

// The log lines about the link, the received line first.
Lines linesAbout(const std::string& link) {
    DelegateRig rig;
    rig.logs.clear();
    rig.delegate->openURLs({link});
    rig.scheduler->runPending();
    Lines lines;
    for (const auto& message : rig.logs.messages())
        if (message.starts_with("Received deeplink ") || message.starts_with("Bulk signing request received"))
            lines.push_back(message);
    return lines;
}

TEST(DeepLinkLog, LeavesOutCallbackCredentials) {
    const std::string valid = request(R"({"version":"1","tokenId":"t","signData":[]})");
    struct Case {
        const char* name;
        std::string link;
        std::string shown;  // what the received line shows of the link
    };
    const Case cases[] = {
        {"callback encoded",
         "quorvane://bulk?request=" + valid +
             "&callback=" + encoded("https://user:secret@example.org/done?job=7"),
         "quorvane://bulk?request=" + valid + "&callback=" + encoded("https://example.org/done?job=7")},
        {"callback as it is",
         "quorvane://bulk?callback=https://user:secret@example.org/done&request=" + valid,
         "quorvane://bulk?callback=" + encoded("https://example.org/done") + "&request=" + valid},
        {"password only, in an invalid link",
         "quorvane://bulk?request=!&callback=https%3A%2F%2F%3Asecret%40example.org",
         "quorvane://bulk?request=!&callback=" + encoded("https://example.org")},
        {"the link's own", "quorvane://user:secret@sign", "quorvane://sign"},
        {"no credentials: as it came",
         "quorvane://bulk?request=" + valid + "&callback=" + encoded("https://example.org/a@b"),
         "quorvane://bulk?request=" + valid + "&callback=" + encoded("https://example.org/a@b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Lines lines = linesAbout(c.link);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Received deeplink " + c.shown);
        for (const auto& line : lines)
            EXPECT_THAT(line, Not(HasSubstr("secret")));
    }
}

TEST(DeepLinkLog, KeepsABoundedPrefixOfALongLink) {
    // A request of 3.4 MB, not Base64 by its length (so the invalid-link line is written too), and a link
    // whose length is in its many items.
    const std::string huge = std::string(3'400'001, 'A');
    Lines lines = linesAbout("quorvane://bulk?request=" + huge +
                             "&callback=" + encoded("https://u:secret@example.org"));
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_LT(line.size(), 2048u);
        EXPECT_THAT(line, HasSubstr("quorvane://bulk?request=" + huge.substr(0, 256) +
                                    "… (3400001 bytes)&callback=" + encoded("https://example.org")));
    }

    std::string many = "quorvane://sign?";
    for (int i = 0; i < 100'000; ++i)
        many += "a=1&";
    lines = linesAbout(many);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines.front().size(), 2048u);
    EXPECT_THAT(lines.front(), HasSubstr("… (" + std::to_string(many.size()) + " bytes)"));
}

}  // namespace
