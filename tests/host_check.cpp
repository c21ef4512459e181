// host-check: run the built tool where no sequencer is needed and check its output and exit status.
//
// Usage: host-check TOOL CASE [EMULATOR], with CASE one of the rows below, and EMULATOR the
// program that runs TOOL on this machine for a cross-build (qemu's user-mode emulator).
// Exits 0 when the case holds, 1 when it fails (saying what differs), 77 when it cannot run here.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "skip.hpp"

namespace {

struct Case {
    const char *name;
    const char *argv0;  // the program name to pass: nullptr for an empty argument vector, "" for TOOL itself
    std::vector<std::string> args;
    int status;
    const char *out;    // standard output, exactly; "%s" stands for the program name passed
    const char *altOut; // another standard output that is right too, or nullptr
    const char *err;    // a text that standard error must hold; "" for nothing at all
    bool needsNoSequencer;
};

const char *const usage = "Usage: %s interval\ninterval is ms between messages\n";

const Case cases[] = {
    {"usage", "", {}, 1, usage, nullptr, "", false},
    {"usage-through-link", "link", {}, 1, usage, nullptr, "", false},
    // Linux 5.18 and later give such a process an empty program name; older kernels give none at all.
    {"usage-without-argv", nullptr, {}, 1, "Usage:  interval\ninterval is ms between messages\n",
     "Usage: noteoff-sweep interval\ninterval is ms between messages\n", "", false},
    {"no-sequencer", "", {"10"}, 1, "", nullptr, "MidiOutAlsa::initialize: error creating ALSA sequencer client object.",
     true},
};

struct Result {
    int status = -1;
    std::string out, err;
};

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// Runs PATH with exactly the argument vector ARGV (which may be empty) and collects what it wrote;
// through EMULATOR where one is given, which passes ARGV[0] on with its option -0.
Result run(const std::string &path, std::vector<std::string> argv, const std::string &emulator)
{
    std::string program = path;
    if (!emulator.empty()) {
        std::vector<std::string> through = {emulator, "-0", argv.front(), path};
        through.insert(through.end(), argv.begin() + 1, argv.end());
        argv = through;
        program = emulator;
    }
    std::vector<char *> pointers;
    for (const std::string &arg : argv) {
        pointers.push_back(const_cast<char *>(arg.c_str()));
    }
    pointers.push_back(nullptr);

    // Standard error goes to a file, so that neither pipe can fill while we read the other.
    char errPath[] = "/tmp/host-check-XXXXXX";
    const int errFd = mkstemp(errPath);
    int out[2];
    if (errFd < 0 || pipe(out) != 0) {
        std::perror("host-check");
        std::exit(2);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        char *const noEnvironment[] = {nullptr};
        execve(program.c_str(), pointers.data(), noEnvironment);
        _exit(127);
    }
    close(out[1]);
    Result result;
    result.out = drain(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    lseek(errFd, 0, SEEK_SET);
    result.err = drain(errFd);
    unlink(errPath);
    return result;
}

std::string visible(const std::string &text)
{
    std::string shown = "\"";
    for (const char c : text) {
        shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return shown + "\"";
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: host-check TOOL CASE [EMULATOR]\n";
        return 2;
    }
    const std::string tool = argv[1];
    const std::string emulator = argc == 4 ? argv[3] : "";
    const Case *c = nullptr;
    for (const Case &candidate : cases) {
        if (candidate.name == std::string(argv[2])) {
            c = &candidate;
        }
    }
    if (c == nullptr) {
        std::cerr << "host-check: no case " << argv[2] << '\n';
        return 2;
    }
    if (c->needsNoSequencer && access("/dev/snd/seq", F_OK) == 0) {
        return skipping::skipByName("this machine has a sequencer (/dev/snd/seq), so the error of one without it cannot be shown");
    }

    if (c->argv0 == nullptr && !emulator.empty()) {
        return skipping::skipByName(emulator + " always passes the program an argument vector, so an empty "
                                    "one can be tried only on this architecture's own machine or in its VM");
    }

    // A link of another name shows that the usage names the program as it was started.
    std::string path = tool;
    std::string linkDir;
    if (c->argv0 != nullptr && std::string(c->argv0) == "link") {
        char dir[] = "/tmp/host-check-link-XXXXXX";
        linkDir = mkdtemp(dir);
        path = linkDir + "/panic-button";
        if (symlink(tool.c_str(), path.c_str()) != 0) {
            std::perror("host-check: symlink");
            return 2;
        }
    }
    std::vector<std::string> args;
    if (c->argv0 != nullptr) {
        args.push_back(path);
    }
    args.insert(args.end(), c->args.begin(), c->args.end());

    const Result r = run(path, args, emulator);
    if (!linkDir.empty()) {
        unlink(path.c_str());
        rmdir(linkDir.c_str());
    }

    std::string expectedOut = c->out;
    const auto mark = expectedOut.find("%s");
    if (mark != std::string::npos) {
        expectedOut.replace(mark, 2, path);
    }
    int failures = 0;
    if (r.status != c->status) {
        std::cout << "FAIL: exit status " << r.status << ", expected " << c->status << '\n';
        ++failures;
    }
    if (r.out != expectedOut && (c->altOut == nullptr || r.out != c->altOut)) {
        std::cout << "FAIL: standard output " << visible(r.out) << ", expected " << visible(expectedOut) << '\n';
        ++failures;
    }
    const std::string expectedErr = c->err;
    if (expectedErr.empty() ? !r.err.empty() : r.err.find(expectedErr) == std::string::npos) {
        std::cout << "FAIL: standard error " << visible(r.err) << ", expected "
                  << (expectedErr.empty() ? "nothing" : "it to hold " + visible(expectedErr)) << '\n';
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
