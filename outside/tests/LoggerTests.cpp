/*
 * Exercises LoggerClient and LogCapture against real log files under XDG_STATE_HOME. The helpers
 * find a log by its id, read it back line by line, make a log of a chosen size, and strip each
 * line's time. The tests check the line format, one file per id, writing with no usable log
 * folder, captures fed from several threads and nested, rotation at LoggerClient::sizeLimit, and
 * two processes writing one log. Log ids differ between tests, so no test sees another's lines.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "outside/Logger/LoggerClient.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/testing/TestPKI.h"

namespace {

// Mirrors LoggerClient::logFolder, derived here from the variable itself, so the test reads the
// file the logger wrote.
std::filesystem::path logFile(const std::string& logID) {
    return std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "quorvane" / "logs" / (logID + ".log");
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A file shorter than count gives a shorter string: the text is cut back to the bytes actually
// read.
std::string firstBytes(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string text(count, '\0');
    in.read(text.data(), static_cast<std::streamsize>(count));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// A log file that starts with `head` and is `size` bytes long (the rest a hole).
void makeLog(const std::filesystem::path& path, const std::string& head, std::uintmax_t size) {
    // The file is written short and then extended: with head "old\n" and size sizeLimit, four
    // bytes of text are followed by zero bytes, which is cheap to make at ten megabytes.
    std::filesystem::create_directories(path.parent_path());
    testsupport::writeFile(path, head);
    std::filesystem::resize_file(path, size);
}

// The lines' level and message, without their time.
std::vector<std::string> messagesIn(const std::filesystem::path& path) {
    std::vector<std::string> messages;
    for (const auto& line : readLines(path))
        messages.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    return messages;
}

}  // namespace

TEST(LoggerClientTest, WritesOneTimestampedLinePerCallToTheFileOfItsLogID) {
    LoggerClient logger("logger-file-test");
    LoggerClient other("logger-file-other");
    logger.debug("first");
    // Slashes and quotes must come out verbatim: the logger writes the message without escaping
    // it.
    logger.info("second: with / and \"quotes\"");
    other.info("elsewhere");
    logger.error("third");

    auto lines = readLines(logFile("logger-file-test"));
    ASSERT_EQ(lines.size(), 3u);
    // The timestamp as the logger formats it, with milliseconds and one trailing space; the
    // match's suffix is then the level and the message.
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
    const std::string expected[] = {"DEBUG first", "INFO second: with / and \"quotes\"", "ERROR third"};
    for (size_t i = 0; i < 3; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, stamp)) << lines[i];
        EXPECT_EQ(match.suffix().str(), expected[i]);
    }
    // The other logger's line lands in its own file and never in this one.
    EXPECT_EQ(readLines(logFile("logger-file-other")).size(), 1u);
}

TEST(LoggerClientTest, AnUnwritableLogFolderIsIgnoredSilently) {
    const std::string oldState = std::getenv("XDG_STATE_HOME");
    auto blocker = testsupport::makeTempDir("logger") / "not-a-folder";
    // A plain file where the state folder should be, so the log folder cannot be made and no file
    // is opened.
    testsupport::writeFile(blocker, "a file where the folder should be");
    setenv("XDG_STATE_HOME", blocker.c_str(), 1);
    // Made before the write: captures are fed before the logger looks for its file, so the line is
    // kept even when the disk write is skipped.
    LogCapture capture;
    LoggerClient logger("logger-unwritable-test");
    EXPECT_NO_THROW(logger.error("lost on disk, still captured"));
    // Restored before the checks, so that later tests write their logs to the usual folder.
    setenv("XDG_STATE_HOME", oldState.c_str(), 1);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"lost on disk, still captured"});
}

TEST(LogCaptureTest, CollectsLinesFromEveryThreadWhileAlive) {
    LoggerClient before("capture-test");
    // Written before any capture exists, so neither capture below may hold it.
    before.info("before any capture");

    // On the heap, so that it can be read after the inner capture has been destroyed.
    auto outer = std::make_unique<LogCapture>();
    constexpr int threads = 4, perThread = 250;
    {
        LogCapture inner;
        std::vector<std::thread> workers;
        // Four threads, each with its own id "capture-test-<t>", write 250 debug lines each.
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([t] {
                LoggerClient logger("capture-test-" + std::to_string(t));
                for (int i = 0; i < perThread; ++i)
                    logger.debug(std::to_string(t) + ":" + std::to_string(i));
            });
        for (auto& worker : workers)
            worker.join();

        auto lines = inner.lines();
        ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
        std::vector<int> next(threads, 0);
        for (const auto& line : lines) {
            EXPECT_EQ(line.level, LogLevel::debug);
            // The last character of the id is the thread's number; this works only while there are
            // fewer than ten threads.
            int t = line.logID.back() - '0';
            ASSERT_TRUE(t >= 0 && t < threads) << line.logID;
            // Each thread's lines arrive whole and in its own order.
            EXPECT_EQ(line.message, std::to_string(t) + ":" + std::to_string(next[t]++));
        }
    }
    // Every live capture gets every line, so the outer one holds the same thousand lines the inner
    // one held.
    EXPECT_EQ(outer->lines().size(), static_cast<size_t>(threads * perThread));
    // After clearing, only lines written from now on count; the inner capture has removed itself,
    // so the next line reaches the outer one alone.
    outer->clear();
    before.error("after the inner capture ended");
    EXPECT_EQ(outer->messages(), std::vector<std::string>{"after the inner capture ended"});
    EXPECT_EQ(outer->lines().front().level, LogLevel::error);
    EXPECT_EQ(outer->lines().front().logID, "capture-test");
}

TEST(LoggerClientTest, ALogAtItsBoundIsMovedAsideAndStartsAfresh) {
    constexpr auto limit = static_cast<std::uintmax_t>(LoggerClient::sizeLimit);
    // Found at the bound when the first line comes.
    auto found = logFile("logger-found-full");
    // Exactly at the bound: a log is moved once its size is at least sizeLimit, so the first line
    // goes to a new file.
    makeLog(found, "old\n", limit);
    LoggerClient("logger-found-full").info("first");
    EXPECT_EQ(messagesIn(found), std::vector<std::string>{"INFO first"});
    // The moved file keeps all of its bytes and its first line.
    EXPECT_EQ(std::filesystem::file_size(found.native() + ".1"), limit);
    EXPECT_EQ(firstBytes(found.native() + ".1", 4), "old\n");

    // Passing it while written to: the line that crosses it stays with the old lines, the next starts afresh.
    auto grown = logFile("logger-grows-full");
    LoggerClient logger("logger-grows-full");
    // Each line is a quarter of the bound plus its time, level and newline. After three lines the
    // file is still below the bound. The fourth is written because the size is checked before
    // writing, and it leaves the file above the bound.
    const std::string quarter(limit / 4, 'x');
    for (int i = 0; i < 4; ++i)
        logger.info(quarter);
    EXPECT_GE(std::filesystem::file_size(grown), limit);
    // Now the check finds the file past the bound, so this line starts the new file.
    logger.info("afresh");
    EXPECT_EQ(messagesIn(grown), std::vector<std::string>{"INFO afresh"});
    // All four long lines stay in the moved file.
    EXPECT_EQ(readLines(grown.native() + ".1").size(), 4u);
}

// Many processes write one log (the token module runs inside every application that signs). Both hold the
// full log open and the parent moves it aside: the child must then write into the new file, and never move
// that one over the full one.
TEST(LoggerClientTest, AWriterWhoseLogAnotherProcessMovedAsideGoesOnInTheNewFile) {
    const std::string id = "logger-two-writers";
    const auto path = logFile(id);
    const auto limit = static_cast<std::uintmax_t>(LoggerClient::sizeLimit);
    // One byte below the bound, so neither process moves the file when it opens it. The child's
    // first line then carries it past the bound.
    makeLog(path, "old\n", limit - 1);
    // One pipe for each direction orders the steps: child writes, parent writes, child writes
    // again.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char go = 0;
        // Opens the child's descriptor, which the process-wide sink keeps after the temporary
        // logger is gone, and pushes the log past the bound.
        LoggerClient(id).info("child before");
        // Tells the parent it has written, then waits for the parent's line; a failed pipe step
        // shows up as exit status 1.
        bool ok = ::write(toParent[1], "x", 1) == 1 && ::read(toChild[0], &go, 1) == 1;
        // The kept descriptor now names the file the parent moved. The path's inode no longer
        // matches it, so the child only opens the new file.
        LoggerClient(id).info("child after");
        ::_exit(ok ? 0 : 1);
    }
    char ready = 0;
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
    // The parent's first open finds the file at the bound and moves it to ".1", under the file
    // lock, before writing.
    LoggerClient(id).info("parent");
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A zero exit status means both of the child's pipe steps succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);

    // The new file holds the parent's line, then the child's later one. A second move would have
    // put the parent's line into ".1".
    EXPECT_EQ(messagesIn(path), (std::vector<std::string>{"INFO parent", "INFO child after"}));
    EXPECT_EQ(firstBytes(path.native() + ".1", 4), "old\n");
    // Above the bound: the first size plus the child's first line, all left in the moved file.
    EXPECT_GT(std::filesystem::file_size(path.native() + ".1"), limit);
}
