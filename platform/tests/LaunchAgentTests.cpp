// Launch agents: registration in the registry file, status, starting the program detached, one instance at a
// time, and unregistering that ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/LaunchAgent.h"
#include "platform/UserFolders.h"
#include "platform/Workspace.h"
#include "platform/qt/WorkspaceQt.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/xpc/Connection.h"

using platform::LaunchAgent;
using platform::LaunchAgentError;
using platform::LaunchAgentStatus;

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitForFile(const std::filesystem::path& path, const std::string& contents) {
    for (int i = 0; i < 300; ++i) {
        if (readAll(path) == contents)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The process that the instance file of the agent names (0 when none).
pid_t instanceProcess(const std::string& label) {
    std::string text = readAll(platform::runtimeFolder() / "quorvane-agents" / (label + ".instance"));
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

class LaunchAgentTest : public ::testing::Test {
  protected:
    std::filesystem::path root = testsupport::makeTempDir("agents");
    std::filesystem::path definitions = root / "LaunchAgents";
    std::filesystem::path registry = root / "config" / "launch-agents.json";

    void SetUp() override { std::filesystem::create_directories(definitions); }

    void writeDefinition(const std::string& plist, const std::string& json) {
        std::ofstream(definitions / plist) << json;
    }

    // A program that runs `prelude`, says it is ready, then waits.
    std::filesystem::path waitingProgram(const std::string& name, const std::string& prelude = "") {
        auto script = root / (name + ".sh");
        std::ofstream(script) << "#!/bin/sh\n"
                              << prelude << "echo ready > '" << (root / (name + ".ready")).native()
                              << "'\nexec sleep 600\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script;
    }

    // Starts the agent's waiting program: the process of its instance, once it is ready.
    pid_t startReady(const LaunchAgent& agent, const std::string& name) {
        if (!LaunchAgent::startDetached(*agent.definition()) ||
            !waitForFile(root / (name + ".ready"), "ready\n"))
            return 0;
        return instanceProcess(agent.definition()->label);
    }
};

}  // namespace

TEST_F(LaunchAgentTest, RegistersUnregistersAndReportsStatus) {
    writeDefinition("agent.plist",
                    R"({"Label":"agent","Program":"bin/agent","ProgramArguments":["agent","-x"],
                                       "MachServices":{"svc.one":true,"svc.off":false},"StandardOutPath":"/tmp/o"})");
    LaunchAgent agent("agent.plist", definitions, registry);
    EXPECT_EQ(agent.status(), LaunchAgentStatus::notRegistered);
    EXPECT_FALSE(LaunchAgent::registeredAgentForService("svc.one", registry));

    agent.registerAgent();
    EXPECT_EQ(agent.status(), LaunchAgentStatus::enabled);
    auto registered = LaunchAgent::registeredAgentForService("svc.one", registry);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->program, (definitions / "bin" / "agent").native());
    EXPECT_EQ(registered->arguments, (std::vector<std::string>{"agent", "-x"}));
    EXPECT_EQ(registered->standardOutPath, "/tmp/o");
    EXPECT_FALSE(LaunchAgent::registeredAgentForService("svc.off", registry));

    agent.registerAgent();  // again: still one entry
    agent.unregisterAgent();
    EXPECT_EQ(agent.status(), LaunchAgentStatus::notRegistered);
    EXPECT_FALSE(LaunchAgent::registeredAgentForService("svc.one", registry));
    try {
        agent.unregisterAgent();
        FAIL() << "unregistered twice";
    } catch (const LaunchAgentError& error) {
        EXPECT_EQ(error.code(), LaunchAgentError::Code::notRegistered);
    }
}

TEST_F(LaunchAgentTest, MissingOrInvalidDefinitionsCannotBeRegistered) {
    LaunchAgent missing("missing.plist", definitions, registry);
    EXPECT_EQ(missing.status(), LaunchAgentStatus::notFound);
    try {
        missing.registerAgent();
        FAIL();
    } catch (const LaunchAgentError& error) {
        EXPECT_EQ(error.code(), LaunchAgentError::Code::notFound);
    }
    for (const char* text :
         {"{", R"({"Program":"/bin/true"})", R"({"Label":"x"})",
          R"({"Label":"x","ProgramArguments":"not a list"})", R"({"Label":"../x","Program":"/bin/true"})"}) {
        writeDefinition("bad.plist", text);
        LaunchAgent bad("bad.plist", definitions, registry);
        EXPECT_EQ(bad.status(), LaunchAgentStatus::notFound) << text;
        EXPECT_THROW(bad.registerAgent(), LaunchAgentError) << text;
    }
    EXPECT_EQ(LaunchAgent("../escape", definitions, registry).status(), LaunchAgentStatus::notFound);
}

TEST_F(LaunchAgentTest, StartsTheProgramDetachedWithItsOutputAppended) {
    auto script = root / "agent.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"started $1\"\necho oops >&2\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto log = root / "new folder" / "out.txt";
    std::ofstream(root / "placeholder");
    platform::LaunchAgentDefinition definition{"agent", script.native(), {"agent.sh", "now"},
                                               {},      log.native(),    {}};
    std::filesystem::create_directories(log.parent_path());
    std::ofstream(log) << "earlier\n";
    ASSERT_TRUE(LaunchAgent::startDetached(definition));
    EXPECT_TRUE(waitForFile(log, "earlier\nstarted now\noops\n")) << readAll(log);

    // An output that cannot be opened (its folder is a file) keeps nothing from starting.
    auto marker = root / "ran";
    auto marking = root / "mark.sh";
    std::ofstream(marking) << "#!/bin/sh\necho ran > '" << marker.native() << "'\n";
    std::filesystem::permissions(marking, std::filesystem::perms::owner_all);
    platform::LaunchAgentDefinition unopenable{
        "unopenable", marking.native(), {}, {}, (root / "placeholder" / "out.txt").native(), {}};
    ASSERT_TRUE(LaunchAgent::startDetached(unopenable));
    EXPECT_TRUE(waitForFile(marker, "ran\n"));

    definition.label = "missing";
    definition.program = (root / "does-not-exist").native();
    EXPECT_FALSE(LaunchAgent::startDetached(definition));
}

// The caller may hold sockets and files without close-on-exec (the token module runs inside another
// application): the program gets its standard streams and its instance lock, nothing else.
TEST_F(LaunchAgentTest, StartedProgramInheritsOnlyItsStandardStreams) {
    auto marker = root / "inherited-marker";
    int inherited = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);  // deliberately not close-on-exec
    ASSERT_GE(inherited, 0);
    int high = ::fcntl(inherited, F_DUPFD, 200);
    ASSERT_GE(high, 200);
    auto out = root / "fds.txt";
    auto err = root / "fds-err.txt";
    platform::LaunchAgentDefinition definition{
        "lister", "/bin/sh",    {"sh", "-c", "ls -l /proc/self/fd; echo listed >&2; echo done"},
        {},       out.native(), err.native()};
    bool started = LaunchAgent::startDetached(definition);
    ::close(inherited);
    ::close(high);
    ASSERT_TRUE(started);
    std::string listing;
    for (int i = 0; i < 300 && !listing.ends_with("done\n"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        listing = readAll(out);
    }
    ASSERT_TRUE(listing.ends_with("done\n")) << listing;
    EXPECT_EQ(listing.find(marker.filename().native()), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 0 -> /dev/null"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 1 -> " + out.native()), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 2 -> " + err.native()), std::string::npos) << listing;
    auto lock = platform::runtimeFolder() / "quorvane-agents" / "lister.instance";
    EXPECT_NE(listing.find(" -> " + lock.native()), std::string::npos) << listing;
    EXPECT_TRUE(waitForFile(err, "listed\n")) << readAll(err);
}

TEST_F(LaunchAgentTest, AgentRunsOnceAndUnregisteringEndsIt) {
    auto runs = root / "runs";
    auto script = root / "agent.sh";
    std::ofstream(script) << "#!/bin/sh\necho started >> '" << runs.native() << "'\nexec sleep 600\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    writeDefinition("once.plist", R"({"Label":"once","Program":")" + script.native() +
                                      R"(","MachServices":{"svc.once":true}})");
    LaunchAgent agent("once.plist", definitions, registry);
    agent.registerAgent();
    auto definition = LaunchAgent::registeredAgentForService("svc.once", registry);
    ASSERT_TRUE(definition);

    ASSERT_TRUE(LaunchAgent::startDetached(*definition));
    ASSERT_TRUE(waitForFile(runs, "started\n"));
    pid_t first = instanceProcess("once");
    ASSERT_TRUE(first > 0 && testsupport::isRunning(first));
    EXPECT_TRUE(LaunchAgent::startDetached(*definition));  // it runs already

    agent.unregisterAgent();
    EXPECT_FALSE(testsupport::isRunning(first));
    EXPECT_EQ(readAll(runs), "started\n");

    // Registered again, the next start is a fresh instance; unregistering behind the registry's back (the
    // agent is no longer in it) still ends it.
    agent.registerAgent();
    ASSERT_TRUE(LaunchAgent::startDetached(*definition));
    ASSERT_TRUE(waitForFile(runs, "started\nstarted\n"));
    pid_t second = instanceProcess("once");
    ASSERT_TRUE(second > 0 && second != first && testsupport::isRunning(second));
    std::filesystem::remove(registry);
    EXPECT_THROW(agent.unregisterAgent(), LaunchAgentError);
    EXPECT_FALSE(testsupport::isRunning(second));
}

// The registry is the user's, and another installation (a build since removed, the package) may have
// registered the same agent naming its own program: that is not this installation's registration, and
// registering this one replaces it and ends the instance the other one started.
TEST_F(LaunchAgentTest, AnotherInstallationsRegistrationIsReplacedAndItsInstanceEnded) {
    const std::string services = R"(,"MachServices":{"svc.shared":true}})";
    writeDefinition("shared.plist", R"({"Label":"shared","Program":"bin/agent")" + services);
    LaunchAgent own("shared.plist", definitions, registry);
    auto registersOwn = [&] {
        EXPECT_EQ(own.status(), LaunchAgentStatus::notRegistered);
        own.registerAgent();
        EXPECT_EQ(own.status(), LaunchAgentStatus::enabled);
        EXPECT_EQ(LaunchAgent::registeredAgentForService("svc.shared", registry)->program,
                  (definitions / "bin" / "agent").native());
    };

    // A registration naming a program that is gone.
    std::filesystem::create_directories(registry.parent_path());
    std::ofstream(registry) << R"({"agents":{"shared.plist":{"Label":"shared","Program":")"
                            << (root / "gone" / "brokel").native() << '"' << services << "}}";
    registersOwn();

    // Another installation's, whose instance runs.
    auto otherDefinitions = root / "other" / "LaunchAgents";
    std::filesystem::create_directories(otherDefinitions);
    std::ofstream(otherDefinitions / "shared.plist")
        << R"({"Label":"shared","Program":")" << waitingProgram("other").native() << '"' << services;
    LaunchAgent other("shared.plist", otherDefinitions, registry);
    other.registerAgent();
    pid_t otherInstance = startReady(other, "other");
    ASSERT_GT(otherInstance, 0);
    registersOwn();
    EXPECT_EQ(other.status(), LaunchAgentStatus::notRegistered);
    EXPECT_FALSE(testsupport::isRunning(otherInstance));
}

TEST_F(LaunchAgentTest, InstanceThatIgnoresTheRequestToEndIsKilled) {
    writeDefinition("stubborn.plist", R"({"Label":"stubborn","Program":")" +
                                          waitingProgram("stubborn", "trap '' TERM\n").native() + R"("})");
    LaunchAgent agent("stubborn.plist", definitions, registry);
    agent.registerAgent();
    pid_t pid = startReady(agent, "stubborn");
    ASSERT_GT(pid, 0);

    auto started = std::chrono::steady_clock::now();
    agent.unregisterAgent();
    EXPECT_FALSE(testsupport::isRunning(pid));
    EXPECT_GE(std::chrono::steady_clock::now() - started, LaunchAgent::stopGracePeriod);
}

// The registry decides what runs as the user: one that anybody else could have written starts nothing, with
// one line that says why, and the next registration writes a fresh one in its place, taking nothing from it.
TEST_F(LaunchAgentTest, ARegistryThatIsNotTheUsersAloneStartsNothingAndIsReplacedByTheNextRegistration) {
    const auto registryPath = LaunchAgent::defaultRegistryPath();
    const auto folder = registryPath.parent_path();
    const auto started = root / "started";
    auto program = [&](const std::string& name) {
        auto script = root / (name + ".sh");
        std::ofstream(script) << "#!/bin/sh\necho " << name << " >> '" << started.native() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script.native();
    };
    const std::string service = "test.registry." + std::to_string(::getpid());
    const std::string services = R"(,"MachServices":{")" + service + R"(":true}})";
    writeDefinition("own.plist", R"({"Label":"own","Program":")" + program("own") + '"' + services);
    LaunchAgent own("own.plist", definitions, registryPath);
    const std::string planted =
        R"({"agents":{"a.plist":{"Label":"planted","Program":")" + program("planted") + '"' + services + "}}";

    std::mutex mutex;
    std::vector<std::string> reported;
    platform::setRefusedFileReporter([&](const std::string& line) {
        std::lock_guard lock(mutex);
        reported.push_back(line);
    });
    xpc::ReactorThread thread;
    // Asks for the service as a client does, and answers what that started. Without a registered agent the
    // connection ends at once; a program started for it writes its name long before the 10 s that the
    // connection waits for it to listen.
    auto ask = [&] {
        std::filesystem::remove(started);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto connection = xpc::Connection::toService(thread.reactor(), service);
        connection->setRemoteInterface(xpc::Interface("Test", {{"ping", {}}}));
        connection->setInvalidationHandler([ended] { *ended = true; });
        connection->resume();
        connection->send({"ping", {}});
        EXPECT_TRUE(testsupport::eventually([&] { return *ended || !readAll(started).empty(); }));
        connection.reset();
        thread.runSync([] {});
        return readAll(started);
    };

    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string why;
    };
    const Case cases[] = {
        {"writable by the group", [&] { ::chmod(registryPath.c_str(), 0620); }, "writable by the group"},
        {"writable by others", [&] { ::chmod(registryPath.c_str(), 0606); }, "writable by others"},
        {"owned by another user",
         [&] { ASSERT_EQ(::chown(registryPath.c_str(), ::geteuid() + 1, ::getegid()), 0); },
         "owned by uid " + std::to_string(::geteuid() + 1)},
        {"in a folder writable by others", [&] { ::chmod(folder.c_str(), 0777); },
         "in a folder writable by others"},
        {"a link to a file of the user's",
         [&] {
             std::filesystem::rename(registryPath, root / "elsewhere.json");
             std::filesystem::create_symlink(root / "elsewhere.json", registryPath);
         },
         "a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() != 0 && c.why.starts_with("owned"))
            continue;  // giving a file away takes root
        ASSERT_TRUE(platform::makePrivateFolder(folder));
        std::filesystem::remove(registryPath);
        std::ofstream(registryPath) << planted;
        ::chmod(registryPath.c_str(), 0600);
        EXPECT_EQ(ask(), "planted\n");  // the user's own, whoever's program it names
        reported.clear();

        c.spoil();
        EXPECT_EQ(ask(), "");
        EXPECT_EQ(ask(), "");
        EXPECT_EQ(reported, std::vector<std::string>{registryPath.native() + " ignored: " + c.why});
        EXPECT_EQ(own.status(), LaunchAgentStatus::notRegistered);

        own.registerAgent();
        struct stat info {};
        ASSERT_EQ(::lstat(registryPath.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(own.status(), LaunchAgentStatus::enabled);
        EXPECT_EQ(readAll(registryPath).find("planted"), std::string::npos);
        EXPECT_EQ(ask(), "own\n");
    }
    // What the link pointed to is as it was.
    EXPECT_EQ(readAll(root / "elsewhere.json"), planted);
    platform::setRefusedFileReporter(nullptr);
}

// xdg-open as the default opener and through the Qt adapter: a fake one first on PATH records what it is
// given.
TEST(Workspace, OpensWithXdgOpenByDefaultAndThroughQt) {
    auto folder = testsupport::makeTempDir("xdg-open");
    auto record = folder / "opened.txt";
    std::ofstream(folder / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.native() << "'\necho noise\n";
    std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
    std::string path = std::getenv("PATH");
    ::setenv("PATH", (folder.native() + ":" + path).c_str(), 1);

    platform::Workspace::open("quorvane://");
    EXPECT_TRUE(waitForFile(record, "quorvane://\n")) << readAll(record);
    platform::installQtWorkspaceOpener(nullptr);
    platform::Workspace::open("quorvane://sign?x=1 2");
    EXPECT_TRUE(waitForFile(record, "quorvane://\nquorvane://sign?x=1 2\n")) << readAll(record);
    platform::Workspace::setOpener(nullptr);
    ::setenv("PATH", path.c_str(), 1);
}

// The desktop may have no program for the URL (xdg-open then exits 3): the Qt opener hears how its program
// ended, while that program still runs detached, and reports each opening that did not succeed, once.
TEST(Workspace, TheQtOpenerReportsEveryOpeningThatItsProgramFailed) {
    using namespace std::chrono_literals;
    auto folder = testsupport::makeTempDir("opener");
    auto record = folder / "opened.txt";
    const auto opener = folder / "opener";
    // Records the URL and exits with the status it names ("status:3"), after some output of its own.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.native() << "'\n"
                          << "echo noise; echo more noise >&2\nexit \"${1#status:}\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> failures;
    const auto report = [&](const std::string& url, const std::string& failure) {
        failures.emplace_back(url, failure);
    };

    platform::installQtWorkspaceOpener(report, QString::fromStdString(opener.native()));
    platform::Workspace::open("status:0");
    ASSERT_TRUE(waitForFile(record, "status:0\n"));
    platform::Workspace::open("status:3");
    ASSERT_TRUE(testsupport::eventually([&] { return !failures.empty(); }, 20s));
    platform::installQtWorkspaceOpener(report, "no-such-opener-program");
    platform::Workspace::open("https://example.org/");
    ASSERT_TRUE(testsupport::eventually([&] { return failures.size() == 2; }, 20s));
    platform::Workspace::setOpener(nullptr);

    using Failures = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(failures,
              (Failures{{"status:3", opener.native() + " exited with status 3"},
                        {"https://example.org/", "no-such-opener-program exited with status 127"}}));
    EXPECT_EQ(readAll(record), "status:0\nstatus:3\n");
}

TEST(Workspace, RecorderCapturesOpenedURLsWhileItLives) {
    {
        platform::WorkspaceRecorder recorder;
        platform::Workspace::open("quorvane://");
        platform::Workspace::open("quorvane://sign");
        EXPECT_EQ(recorder.openedURLs(), (std::vector<std::string>{"quorvane://", "quorvane://sign"}));
    }
}
