// The framed exchange with a real bridge process: the bytes on its input, the failures of its output, and
// that no process outlives its exchange.
#include <signal.h>

#include <QElapsedTimer>
#include <fstream>
#include <functional>

#include "BridgeFixture.h"
#include "cardbridge/BridgeMessages.h"

using namespace cardtest;
using pindle::VexoConnectError;
using pindle::VexoConnectInvoker;

namespace {

// A well-formed OK reply with operation AUTH and signature AAEC. It decodes as a SignReply, and
// the raw exchange returns it verbatim.
const char* okAuthReply = R"({"result":"OK","correlationId":"C","operation":"AUTH","signature":"AAEC"})";

// Uses a fresh invoker for one raw round trip and blocks until the reply text arrives. Failures
// surface as exceptions that callers catch. The invoker is destroyed on return, so checks made
// afterwards see only what outlives it.
std::string exchange(const std::string& json) {
    VexoConnectInvoker invoker;
    return await(invoker.exchange(json));
}

}  // namespace

TEST(VexoConnectInvoker, WritesOneFrameAndClosesTheInputRightAfterIt) {
    Bridge bridge;
    bridge.script(Json::array({Json{{"replyText", "{}"}}}));
    bridge.install();

    // 300 bytes of JSON: the length goes out as 2C 01 00 00.
    std::string json = R"({"operation":"VERSION","padding":")";
    // The prefix {"operation":"VERSION","padding":" is 34 characters, so 264 x's plus the closing
    // "} make exactly 300. 300 is 0x12C, which the four-byte little-endian length prefix writes as
    // 2C 01 00 00.
    json += std::string(300 - json.size() - 2, 'x') + "\"}";
    ASSERT_EQ(json.size(), 300u);
    EXPECT_EQ(exchange(json), "{}");

    auto input = bridge.input(0);
    // 304 is the 4-byte length prefix plus the 300-byte payload, with nothing else written to the
    // bridge's input.
    ASSERT_EQ(input.size(), 304u);
    EXPECT_EQ((platform::Bytes{input.begin(), input.begin() + 4}), (platform::Bytes{0x2C, 0x01, 0x00, 0x00}));
    EXPECT_EQ(std::string(input.begin() + 4, input.end()), json);
    // The bridge records whether its input reached end of file right after the payload.
    EXPECT_TRUE(bridge.records().at(0).value("inputClosedAfterPayload", false));
    // This must hold once the invoker inside exchange() has been destroyed.
    EXPECT_TRUE(allRunsGone(bridge));
}

TEST(VexoConnectInvoker, SendsTheRequestWithBareSlashesAndDecodesTheReply) {
    Bridge bridge;
    bridge.script(Json::array({Json{{"replyText", okAuthReply}}}));
    bridge.install();

    pindle::UserCertsRequest request;
    request.correlationId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    VexoConnectInvoker invoker;
    // The reply type comes from the template argument, not from the request. A UserCertsRequest is
    // decoded here as a SignReply.
    auto reply = await(invoker.invoke<pindle::SignReply>(request));
    EXPECT_EQ(reply.signature, "AAEC");

    auto input = bridge.input(0);
    std::string text(input.begin() + 4, input.end());
    EXPECT_NE(text.find(R"("origin":"https://id.quorvane-sign.com")"), std::string::npos) << text;
    // Slashes in the encoded request must not be escaped anywhere, not only in the origin checked
    // above.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
}

TEST(VexoConnectInvoker, TerminatesTheBridgeAfterACompleteReply) {
    Bridge bridge;
    // After replying, the bridge keeps running instead of exiting, so the invoker has to end it
    // itself.
    bridge.script(Json::array({Json{{"replyText", okAuthReply}, {"hangAfterReply", true}}}));
    bridge.install();

    EXPECT_EQ(exchange("{}"), okAuthReply);
    EXPECT_TRUE(allRunsGone(bridge));
    EXPECT_TRUE(bridge.records().at(0).value("terminated", false));
}

// What the caller gets for each way a bridge can answer badly, and that the bridge is gone afterwards.
TEST(VexoConnectInvoker, TransportFailures) {
    using Case = VexoConnectError::Case;
    // Each row drives one fresh bridge with a single scripted step. The check receives whatever
    // error the invocation produced.
    struct Row {
        const char* name;
        Json step;
        std::function<void(const std::exception_ptr&)> check;
        bool terminated = false;  // the bridge was still running and had to be terminated
    };
    // Builds a check that rethrows the error and requires a VexoConnectError of the expected kind.
    // Any other std::exception is recorded as a failure.
    auto is = [](Case expected) {
        return [expected](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const VexoConnectError& e) {
                EXPECT_EQ(e.kind(), expected);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "unexpected error " << e.what();
            }
        };
    };
    // These rows expect the decoder's own DecodingError to reach the caller as is, not wrapped in
    // a VexoConnectError.
    auto isDecoderError = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const platform::json::DecodingError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "expected the decoder's own error, got " << e.what();
        }
    };
    // Both huge lengths (4 GiB, and 16777217 bytes) must end in unexpectedEOF while the bridge is
    // still alive, so the terminated flag is also checked for them.
    std::vector<Row> rows = {
        {"three length bytes", {{"fault", "threeByteLength"}}, is(Case::unexpectedEOF)},
        {"10 announced, 6 sent", {{"fault", "shortPayload"}}, is(Case::unexpectedEOF)},
        {"zero length", {{"fault", "zeroLength"}}, isDecoderError},
        {"invalid UTF-8", {{"fault", "invalidUTF8"}}, is(Case::invalidReplyEncoding)},
        {"4 GiB announced", {{"fault", "hugeLength"}}, is(Case::unexpectedEOF), true},
        {"16 MiB + 1 announced",
         {{"fault", "hugeLength"}, {"length", 16 * 1024 * 1024 + 1}},
         is(Case::unexpectedEOF),
         true},
        {"exit before reading", {{"fault", "exitBeforeReading"}}, is(Case::unexpectedEOF)},
        {"lower-case operation",
         {{"replyText", R"({"result":"OK","correlationId":"C","operation":"auth"})"}},
         isDecoderError},
        {"unknown operation",
         {{"replyText", R"({"result":"OK","correlationId":"C","operation":"PING"})"}},
         isDecoderError},
        {"no correlation id", {{"replyText", R"({"result":"no_card","operation":"AUTH"})"}}, isDecoderError},
        {"not JSON", {{"replyText", "OK"}}, isDecoderError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bridge bridge;
        bridge.script(Json::array({row.step}));
        bridge.install();
        std::exception_ptr error;
        {
            VexoConnectInvoker invoker;
            pindle::SignRequest request;
            // run() captures a failure as an exception_ptr instead of throwing, so each row's
            // check can inspect it.
            error = testsupport::run(invoker.invoke<pindle::SignReply>(request)).error;
        }
        // A row that unexpectedly succeeds stops the whole test here, and the later rows do not
        // run.
        ASSERT_TRUE(error);
        row.check(error);
        EXPECT_TRUE(allRunsGone(bridge));
        if (row.terminated) {
            EXPECT_TRUE(bridge.records().at(0).value("terminated", false));
        }
    }
}

TEST(VexoConnectInvoker, AWriteToABridgeThatExitedIsAFailureNotASignal) {
    Bridge bridge;
    bridge.script(Json::array({Json{{"fault", "exitBeforeReading"}}}));
    bridge.install();
    // Far more than a pipe holds, so the write meets the closed pipe.
    std::string json = "\"" + std::string(4 * 1024 * 1024, 'x') + "\"";
    // If writing to the closed pipe raised SIGPIPE with default handling, the process would die
    // here instead of reaching the catch.
    try {
        exchange(json);
        ADD_FAILURE() << "the exchange succeeded";
    } catch (const VexoConnectError& e) {
        EXPECT_EQ(e.kind(), VexoConnectError::Case::unexpectedEOF);
    }
    EXPECT_TRUE(allRunsGone(bridge));
}

namespace {

// Peak resident memory of this process, in bytes (reset by writing 5 to clear_refs).
std::size_t peakResidentBytes() {
    // /proc reports VmHWM in kB, so a line reading "VmHWM:   20480 kB" yields 20971520 bytes.
    // stoul skips the leading spaces and stops at " kB".
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    // Without a VmHWM line the result is 0, and the bound checked later then becomes an absolute
    // 32 MiB.
    return 0;
}

}  // namespace

TEST(VexoConnectInvoker, OutputAfterARefusedReplyIsNotKept) {
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizer holds freed memory back: the peak says nothing of what the client keeps";
#endif
    // Declared only for its destructor. No script is given and the bridge is not installed.
    Bridge guard;  // restores the bridge location afterwards
    auto dir = testsupport::makeTempDir("flood");
    // Announces 4 GiB, ignores the terminate request and floods its output with 64 MiB.
    const auto done = dir / "done";
    // The script ignores SIGTERM and reads the whole request. It then writes a length prefix of
    // four 0xFF bytes, floods 64 MiB of zeros, and marks completion with the done file.
    testsupport::writeFile(dir / "VexoConnect_2_12",
                           "#!/bin/sh\ntrap '' TERM\ncat > /dev/null\nprintf '\\377\\377\\377\\377'\n"
                           "head -c 67108864 /dev/zero\ntouch '" +
                               done.string() + "'\nsleep 1\n");
    // Without the owner execute bit the invoker would find the script not runnable.
    std::filesystem::permissions(dir / "VexoConnect_2_12", std::filesystem::perms::owner_all);
    VexoConnectInvoker::setExecutableLocationOverride(dir / "VexoConnect_2_12");

    // On Linux, writing 5 to clear_refs resets the peak resident size to the current one, so the
    // baseline excludes earlier tests.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = peakResidentBytes();
    try {
        exchange("{}");
        ADD_FAILURE() << "the exchange succeeded";
    } catch (const VexoConnectError& e) {
        EXPECT_EQ(e.kind(), VexoConnectError::Case::unexpectedEOF);
    }
    // The event loop runs freely meanwhile, as it does in the app.
    QElapsedTimer timer;
    timer.start();
    // The done file appears only after head has stopped writing. Until then, events are processed
    // for up to 20 seconds so the invoker's handling of the output can run.
    while (!std::filesystem::exists(done) && timer.elapsed() < 20000)
        QCoreApplication::processEvents();
    ASSERT_TRUE(std::filesystem::exists(done));
    // Peak memory may grow by less than 32 MiB, half of the 64 MiB flood.
    EXPECT_LT(peakResidentBytes(), before + 32 * 1024 * 1024);
    // The script ignores termination and sleeps before exiting, so the live process count is
    // awaited rather than checked at once.
    EXPECT_TRUE(eventually([] { return VexoConnectInvoker::liveProcessCount() == 0; }, bridgeLimit));
}

// "ok" and "Ok" both pass, so the OK check ignores case. Any other result becomes errorResponse,
// carrying the result and an optional resultRaw.
TEST(VexoConnectInvoker, ResultCheck) {
    struct Row {
        const char* reply;
        bool ok;
        std::string result;
        std::optional<std::string> resultRaw;
    };
    // The first row has no signature yet decodes, so SignReply accepts a reply without one.
    std::vector<Row> rows = {
        {R"({"result":"ok","correlationId":"C","operation":"AUTH"})", true, "", std::nullopt},
        {R"({"result":"Ok","correlationId":"C","operation":"AUTH","signature":"AA=="})", true, "",
         std::nullopt},
        {R"({"result":"general_error","resultRaw":"27010","correlationId":"C","operation":"AUTH"})", false,
         "general_error", "27010"},
        {R"({"result":"no_card","correlationId":"C","operation":"AUTH"})", false, "no_card", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        try {
            // decodeReply is static and decodes the text directly, starting no process.
            VexoConnectInvoker::decodeReply<pindle::SignReply>(row.reply);
            EXPECT_TRUE(row.ok);
        } catch (const VexoConnectError& e) {
            EXPECT_FALSE(row.ok);
            EXPECT_EQ(e.kind(), VexoConnectError::Case::errorResponse);
            EXPECT_EQ(e.result(), row.result);
            EXPECT_EQ(e.resultRaw(), row.resultRaw);
        }
    }
}

// Unlike the envelope failures above, a well-formed OK reply that lacks a field of the reply type
// is wrapped as decodingFailed. The error keeps the reply text and a decoder message naming the
// field.
TEST(VexoConnectInvoker, AnOKReplyMissingAFieldOfTheReplyTypeIsDecodingFailed) {
    const std::string text = R"({"result":"OK","correlationId":"C","operation":"USERCERTS"})";
    try {
        VexoConnectInvoker::decodeReply<pindle::UserCertsReply>(text);
        ADD_FAILURE() << "decoded";
    } catch (const VexoConnectError& e) {
        EXPECT_EQ(e.kind(), VexoConnectError::Case::decodingFailed);
        EXPECT_EQ(e.replyText(), text);
        EXPECT_NE(e.decodingError().find("Readers"), std::string::npos) << e.decodingError();
    }
}

TEST(VexoConnectInvoker, RequestsThatAreNotUTF8AreNotSent) {
    Bridge bridge;
    pindle::SignRequest request;
    // Bytes that cannot be valid UTF-8, so encoding fails before any bridge is started.
    request.pin = "\xff\xfe";
    try {
        VexoConnectInvoker invoker;
        await(invoker.invoke<pindle::SignReply>(request));
        ADD_FAILURE() << "sent";
    } catch (const VexoConnectError& e) {
        EXPECT_EQ(e.kind(), VexoConnectError::Case::encodingFailed);
    }
    EXPECT_EQ(bridge.runs(), 0u);
}

TEST(VexoConnectInvoker, MissingAndUnstartableBridgePrograms) {
    Bridge bridge;
    auto dir = testsupport::makeTempDir("programs");
    const auto program = dir / "VexoConnect_2_12";
    // Points the invoker at a path where nothing exists yet.
    VexoConnectInvoker::setExecutableLocationOverride(program);
    try {
        exchange("{}");
        ADD_FAILURE() << "ran";
    } catch (const VexoConnectError& e) {
        EXPECT_EQ(e.kind(), VexoConnectError::Case::executableNotFound);
    }
    EXPECT_EQ(VexoConnectInvoker::missingExecutableLocation(), program);

    // A file that is there but cannot be run: the launch error itself.
    testsupport::writeFile(program, "not a program");
    // The file exists but lacks the execute bit. Launching fails with ProcessError, not
    // VexoConnectError.
    std::filesystem::permissions(program,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    try {
        exchange("{}");
        ADD_FAILURE() << "ran";
    } catch (const pindle::ProcessError& e) {
        EXPECT_EQ(e.kind(), pindle::ProcessError::Kind::launchFailed);
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_EQ(VexoConnectInvoker::missingExecutableLocation(), program) << "not executable";

    // One that may be run is there, even when it is no program: its launch error says what is wrong.
    std::filesystem::permissions(program, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(VexoConnectInvoker::missingExecutableLocation(), std::nullopt);
    std::filesystem::remove(program);
    // A directory at the path counts as missing again.
    std::filesystem::create_directory(program);
    EXPECT_EQ(VexoConnectInvoker::missingExecutableLocation(), program) << "a folder";
    VexoConnectInvoker::setExecutableLocationOverride(bridgeProgram());
    EXPECT_EQ(VexoConnectInvoker::missingExecutableLocation(), std::nullopt);
    // No run reached the bridge, since every attempt above failed before or at launch.
    EXPECT_EQ(bridge.runs(), 0u);
}

TEST(VexoConnectInvoker, FindsTheBridgeNextToTheProgram) {
    // Clearing the override makes the invoker fall back to its default location.
    VexoConnectInvoker::setExecutableLocationOverride(std::nullopt);
    EXPECT_EQ(VexoConnectInvoker::executableLocation(), bridgeProgram());
}

TEST(VexoConnectInvoker, ValidatesUTF8Strictly) {
    // The valid input mixes characters whose encodings take two, three and four bytes.
    EXPECT_TRUE(pindle::isValidUTF8("plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    // The rejects cover overlong forms, a surrogate, a code point above U+10FFFF, a truncated
    // sequence, a lone continuation byte and a byte never used in UTF-8.
    for (const char* bad :
         {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\x80", "\xff"})
        EXPECT_FALSE(pindle::isValidUTF8(bad)) << bad;
}
