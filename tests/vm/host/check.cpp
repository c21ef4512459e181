// vm-check: check what one scenario of the test VM's run produced against what the scenario table expects.
//
// Usage: vm-check TABLE RESULTS NAME
// RESULTS is the folder that run-vm.sh unpacked; the columns of TABLE are explained at its top.
// Exits 0 when every check holds, 1 when any fails (each failure is printed), 77 when no VM ran here.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "skip.hpp"

namespace {

constexpr int notesPerSweep = 128;
// The receiver's clock is stamped on delivery but may read up to this much early or late.
constexpr long long jitterUs = 1000;
// A sweep without pauses is over well within this time; a real pause of even 8 ms would not be.
constexpr long long burstLimitUs = 1000000;
// The test VM's USB may hold a message back by several ms (seen: up to 10 ms) while an earlier
// transfer is under way, so the device's gaps vary by that much, and a first message held back
// shortens the sweep as the device sees it: only its whole length is checked there, with room.
constexpr long long usbDelayUs = 50000;

struct Scenario {
    std::string name, setup, ports, args, status, out, err, events, pace;
};

struct Event {
    long long time = 0;
    std::string kind;
    int client = -1, port = -1, sender = -1, channel = 0, note = -1, velocity = -1;
};

int failures = 0;

// Reports one failed check; the text says what arrived and what was expected.
void fail(const std::string &what)
{
    std::cout << "FAIL: " << what << '\n';
    ++failures;
}

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Reads a whole file; a missing file reads as empty and sets *found to false.
std::string readFile(const std::string &path, bool *found = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (found != nullptr) {
        *found = static_cast<bool>(in);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shows a text on one line, with its line ends and any other control characters visible.
std::string visible(const std::string &text)
{
    std::string shown = "\"";
    for (const char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

// Finds the scenario's row in the table.
bool findScenario(const std::string &table, const std::string &name, Scenario &row)
{
    std::istringstream lines(readFile(table));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '|');) {
            cells.push_back(trim(cell));
        }
        if (cells.size() == 9 && cells[0] == name) {
            row = {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8]};
            return true;
        }
    }
    return false;
}

// The expected standard output: "-" is nothing, "\n" a line end, and the last line ends too.
std::string expectedOutput(const std::string &cell)
{
    if (cell == "-") {
        return "";
    }
    std::string text;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell.compare(i, 2, "\\n") == 0) {
            text += '\n';
            ++i;
        } else {
            text += cell[i];
        }
    }
    return text + '\n';
}

std::vector<Event> readEvents(const std::string &path)
{
    std::vector<Event> events;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Event ev;
        if (line.rfind("ready ", 0) == 0) {
            words >> ev.kind >> ev.client; // the receiver's first line: "ready CLIENT"
            events.push_back(ev);
            continue;
        }
        if (!(words >> ev.time >> ev.kind)) {
            continue;
        }
        char colon = 0;
        if (ev.kind == "connect" || ev.kind == "disconnect") {
            words >> ev.client >> colon >> ev.port >> ev.sender;
        } else if (ev.kind == "client-start" || ev.kind == "client-exit") {
            words >> ev.sender;
        } else if (ev.kind == "note-off" || ev.kind == "note-on") {
            words >> ev.port >> ev.sender >> ev.channel >> ev.note >> ev.velocity;
        } else if (ev.kind == "event") {
            words >> ev.port >> ev.sender >> ev.note;
        }
        events.push_back(ev);
    }
    return events;
}

// Reads what the USB synthesizer received (see tests/vm/guest/synth.cpp) as messages of three bytes, each
// stamped with the time of the chunk that brought its first byte; *unplugged tells whether the
// device went away while it listened.
std::vector<Event> readDevice(const std::string &path, bool *unplugged)
{
    std::vector<Event> messages;
    std::vector<int> bytes;
    std::istringstream lines(readFile(path));
    *unplugged = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        long long time = 0;
        if (line == "unplugged") {
            *unplugged = true;
        }
        if (!(words >> time)) {
            continue;
        }
        for (std::string hex; words >> hex;) {
            if (bytes.size() % 3 == 0) {
                messages.push_back(Event{time, "bytes"});
            }
            bytes.push_back(std::stoi(hex, nullptr, 16));
        }
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Event &m = messages[i];
        const int status = bytes[i * 3];
        m.kind = (status & 0xf0) == 0x80   ? "note-off"
                 : (status & 0xf0) == 0x90 ? "note-on"
                                           : "status-" + std::to_string(status);
        m.channel = (status & 0x0f) + 1;
        m.note = i * 3 + 1 < bytes.size() ? bytes[i * 3 + 1] : -1;
        m.velocity = i * 3 + 2 < bytes.size() ? bytes[i * 3 + 2] : -1;
    }
    return messages;
}

// Checks the exit status, standard output and standard error of one run of the tool.
void checkRun(const Scenario &s, const std::string &dir, const std::string &suffix)
{
    const std::string run = suffix.empty() ? "" : " (second run)";
    bool found = false;
    const std::string status = trim(readFile(dir + "/status" + suffix, &found));
    if (!found) {
        fail("the tool's run" + run + " left no exit status");
        return;
    }
    if (status != s.status + "\n") {
        fail("exit status" + run + ": got " + trim(status.substr(0, status.find('\n'))) + ", expected " + s.status);
    }

    const std::string out = readFile(dir + "/stdout" + suffix);
    if (out != expectedOutput(s.out)) {
        fail("standard output" + run + ": got " + visible(out) + ", expected " + visible(expectedOutput(s.out)));
    }

    const std::string err = readFile(dir + "/stderr" + suffix);
    if (s.err == "-" && !err.empty()) {
        fail("standard error" + run + ": got " + visible(err) + ", expected nothing");
    }
    if (s.err != "-" && err.find(s.err) == std::string::npos) {
        fail("standard error" + run + ": got " + visible(err) + ", expected it to hold " + visible(s.err));
    }
    for (const char *report : {"Sanitizer", "runtime error"}) {
        if (err.find(report) != std::string::npos) {
            fail("standard error" + run + " holds a sanitizer report: " + visible(err));
        }
    }
}

// Describes how a list of Note Offs differs from notes 0 .. count-1 on channel 1 with velocity 40.
std::string sweepFault(const std::vector<Event> &notes, std::size_t count)
{
    for (std::size_t i = 0; i < notes.size() && i < count; ++i) {
        const Event &n = notes[i];
        if (n.kind != "note-off" || n.channel != 1 || n.note != static_cast<int>(i) || n.velocity != 40) {
            return "message " + std::to_string(i + 1) + " is " + n.kind + " channel " + std::to_string(n.channel) +
                   " note " + std::to_string(n.note) + " velocity " + std::to_string(n.velocity) +
                   ", expected note-off channel 1 note " + std::to_string(i) + " velocity 40";
        }
    }
    if (notes.size() < count) {
        return std::to_string(notes.size()) + " Note Offs, the first missing at note " + std::to_string(notes.size());
    }
    if (notes.size() > count) {
        return std::to_string(notes.size()) + " messages, " + std::to_string(count) + " expected";
    }
    return "";
}

// Checks the pacing of one run's messages: the pause before each one, or none at all.
void checkPace(const std::string &pace, long long connected, const std::vector<Event> &notes, bool whole,
               const std::string &who)
{
    if (pace == "-" || notes.empty()) {
        return;
    }
    const long long span = notes.back().time - connected;
    if (pace == "burst") {
        if (span >= burstLimitUs) {
            fail(who + ": the sweep took " + std::to_string(span / 1000) + " ms from the connection, expected back to back");
        }
        std::cout << who << ": sweep " << span << " us after the connection\n";
        return;
    }
    const long long interval = std::stoll(pace) * 1000;
    std::vector<long long> gaps;
    long long previous = connected;
    for (const Event &note : notes) {
        gaps.push_back(note.time - previous);
        previous = note.time;
    }
    // The receiver's clock reads behind by as long as the kernel is late to handle its timer's
    // tick, which a stalled virtual CPU can make several ms: a message stamped then shows a short
    // gap, and the next one a gap longer by as much. So a short gap counts only where the next
    // one does not make up for it; a pause that really is short is followed by a normal one.
    const long long shortest = *std::min_element(gaps.begin(), gaps.end());
    std::size_t tooShort = 0;
    std::string first;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        const bool madeUp = i + 1 < gaps.size() && gaps[i] + gaps[i + 1] >= 2 * interval - jitterUs;
        if (gaps[i] < interval - jitterUs && !madeUp && tooShort++ == 0) {
            first = "only " + std::to_string(gaps[i]) + " us before message " + std::to_string(i + 1);
        }
    }
    if (tooShort > 0) {
        fail(who + ": " + std::to_string(tooShort) + " of " + std::to_string(notes.size()) +
             " pauses shorter than " + std::to_string(interval) + " us (the first: " + first + ")");
    }
    if (whole && span < notesPerSweep * interval - jitterUs) {
        fail(who + ": the sweep took " + std::to_string(span) + " us, expected at least " +
             std::to_string(notesPerSweep * interval) + " us");
    }
    std::cout << who << ": shortest pause " << shortest << " us, sweep " << span << " us after the connection\n";
}

// Checks the pacing as the USB synthesizer saw it: from its first message to its last.
void checkDevicePace(const std::string &pace, const std::vector<Event> &messages, bool whole)
{
    if (pace == "-" || messages.empty()) {
        return;
    }
    const long long span = messages.back().time - messages.front().time;
    long long shortest = span;
    for (std::size_t i = 1; i < messages.size(); ++i) {
        shortest = std::min(shortest, messages[i].time - messages[i - 1].time);
    }
    if (pace == "burst" && span >= burstLimitUs) {
        fail("the device: the sweep took " + std::to_string(span / 1000) + " ms, expected back to back");
    }
    if (pace != "burst" && whole) {
        const long long least = (notesPerSweep - 1) * std::stoll(pace) * 1000 - usbDelayUs;
        if (span < least) {
            fail("the device: the sweep took " + std::to_string(span) +
                 " us from the first message to the last, expected at least " + std::to_string(least) + " us");
        }
    }
    std::cout << "the device: shortest gap " << shortest << " us, sweep " << span << " us from the first message\n";
}

// Where the events column sends the tool, KIND@PORT: one of the receiver's ports as CLIENT:PORT, or
// with PORT "device" the USB synthesizer's port, which the guest wrote into device-port.
std::string expectedPort(const std::string &target, int self, const std::string &dir)
{
    if (target != "device") {
        return std::to_string(self) + ":" + target;
    }
    const std::string written = readFile(dir + "/device-port");
    return written.substr(0, written.find('\n'));
}

// Checks what reached the receiver and the USB synthesizer against the events column, and the pace of it.
void checkEvents(const Scenario &s, const std::string &dir, int runs)
{
    const std::vector<Event> events = readEvents(dir + "/events");
    if (events.empty() || events.front().kind != "ready") {
        fail("the receiver left no log");
        return;
    }
    const int self = events.front().client;
    bool unplugged = false;
    const std::vector<Event> device = readDevice(dir + "/device", &unplugged);

    std::set<int> clients; // clients that appeared during the run
    std::map<int, std::pair<std::string, long long>> links; // tool client -> (the port it connected to, when)
    std::vector<Event> notes;                               // what reached the receiver's ports
    bool overrun = false;
    for (const Event &ev : events) {
        if (ev.kind == "overrun") {
            overrun = true;
        } else if (ev.kind == "client-start") {
            clients.insert(ev.sender);
        } else if (ev.kind == "connect" && clients.count(ev.sender) != 0 && links.count(ev.sender) == 0) {
            links[ev.sender] = {std::to_string(ev.client) + ":" + std::to_string(ev.port), ev.time};
        } else if (ev.kind == "note-off" || ev.kind == "note-on" || ev.kind == "event") {
            notes.push_back(ev);
        }
    }

    const std::string &expect = s.events;
    if (overrun && expect != "lost") {
        fail("the receiver's log is incomplete: the kernel dropped events");
    }
    if (expect == "lost" && !overrun) {
        fail("the receiver's input did not overflow, expected the kernel to drop what it had no room for");
    }
    if (expect == "no-client") {
        if (!clients.empty()) {
            fail(std::to_string(clients.size()) + " sequencer client(s) created, expected none");
        }
        return;
    }
    if (expect == "nothing" || expect == "lost") {
        if (!notes.empty()) {
            fail(std::to_string(notes.size()) + " messages arrived, expected none");
        }
        if (!device.empty()) {
            fail("the device received " + std::to_string(device.size()) + " messages, expected none");
        }
        return;
    }

    const std::size_t at = expect.find('@');
    const std::string kind = expect.substr(0, at);
    const bool toDevice = expect.substr(at + 1) == "device";
    const std::string port = expectedPort(expect.substr(at + 1), self, dir);
    if (static_cast<int>(links.size()) != runs) {
        fail(std::to_string(links.size()) + " connection(s) from the tool, expected " + std::to_string(runs));
    }
    if (toDevice && kind == "prefix" && !unplugged) {
        fail("the device was still there at the end, expected it unplugged mid-sweep");
    }
    for (const auto &[client, link] : links) {
        const std::string who = toDevice ? "the device" : "client " + std::to_string(client);
        if (link.first != port) {
            fail("client " + std::to_string(client) + " connected to port " + link.first + ", expected port " + port);
        }
        // On the USB path the device's bytes are the tool's: the device is connected to nothing else.
        std::vector<Event> mine = toDevice ? device : std::vector<Event>{};
        for (const Event &ev : notes) {
            if (ev.sender != client) {
                continue;
            }
            if (toDevice || std::to_string(self) + ":" + std::to_string(ev.port) != port) {
                fail("client " + std::to_string(client) + ": a message arrived at the receiver's port " +
                     std::to_string(ev.port) + ", expected only at " + port);
            }
            if (!toDevice) {
                mine.push_back(ev);
            }
        }
        if (kind == "silent" && !mine.empty()) {
            fail(who + ": " + std::to_string(mine.size()) + " messages arrived, expected none while it ran");
        }
        if (kind == "sweep") {
            const std::string fault = sweepFault(mine, notesPerSweep);
            if (!fault.empty()) {
                fail(who + " at port " + port + ": " + fault);
            }
        }
        if (kind == "prefix") {
            if (mine.empty() || mine.size() >= notesPerSweep) {
                fail(who + ": " + std::to_string(mine.size()) + " messages before the stop, expected 1 to 127");
            } else {
                const std::string fault = sweepFault(mine, mine.size());
                if (!fault.empty()) {
                    fail(who + ": " + fault);
                }
            }
        }
        if (toDevice) {
            checkDevicePace(s.pace, mine, kind == "sweep");
        } else {
            checkPace(s.pace, link.second, mine, kind == "sweep", who);
        }
    }
    for (const Event &ev : notes) {
        if (links.count(ev.sender) == 0) {
            fail("a message from client " + std::to_string(ev.sender) + ", which never connected, arrived at port " +
                 std::to_string(ev.port));
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::cerr << "usage: vm-check TABLE RESULTS NAME\n";
        return 2;
    }
    const std::string results = argv[2];
    Scenario s;
    if (!findScenario(argv[1], argv[3], s)) {
        std::cerr << "vm-check: no scenario " << argv[3] << " in " << argv[1] << '\n';
        return 2;
    }
    bool ranHere = true;
    const std::string skip = readFile(results + "/skipped", &ranHere);
    if (ranHere) {
        // run-vm.sh said why no VM ran (it fails itself in a strict run, so this is a lax one).
        std::string reason = skip.substr(0, skip.find('\n'));
        if (reason.rfind("skipped: ", 0) == 0) {
            reason.erase(0, 9);
        }
        return skipping::skip(reason);
    }
    const std::string dir = results + "/" + s.name;

    const int runs = s.setup == "twice" ? 2 : 1;
    checkRun(s, dir, "");
    if (runs == 2) {
        checkRun(s, dir, ".2");
    }
    if (s.events != "-") {
        checkEvents(s, dir, runs);
        if (readFile(dir + "/clients").find("RtMidi Output Client") != std::string::npos) {
            fail("a client \"RtMidi Output Client\" is still in /proc/asound/seq/clients after the run");
        }
    }
    if (failures > 0) {
        std::cout << "the tool's stderr: " << visible(readFile(dir + "/stderr")) << '\n';
    }
    return failures == 0 ? 0 : 1;
}
