// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Stand-in for the board's "gpio" tool. State in $GPIO_SIM_DIR, see README.md.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs one gpio command per process and keeps each pin in a small text file, so its state outlasts
// the run. main logs the raw arguments before it checks them, so a refused call shows up in the
// log as well. It then lets the pin's fault file act, loads the pin, and either prints a level or
// changes one part of the state and saves it. Runs share nothing but the files in the state
// folder, and a pin's file is replaced by a rename, so a reader finds either the old state or the
// new one.
struct PinState
{
    std::string mode = "-";
    int written = 0;
    // While this is false, set means nothing and is stored as "-". Once true, a read returns set
    // instead of written.
    bool hasSet = false;
    int set = 0;
};

int fail(const std::string &message)
{
    std::fprintf(stderr, "gpio: %s\n", message.c_str());
    return 1;
}

bool parseInt(const std::string &text, int *value)
{
    // The limit counts the sign: 2147483647 has ten characters and passes, -1000000000 has eleven
    // and is refused.
    if (text.empty() || text.size() > 10)
        return false;
    char *end = nullptr;
    // strtol reports a range error through errno but does not clear it on success, so an older
    // error would look like a new one.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // *end catches leftovers such as the x in "12x". Text without digits, such as "-", fails here
    // too because end then stays at the start.
    if (errno != 0 || *end != '\0' || number < -2147483647L || number > 2147483647L)
        return false;
    *value = static_cast<int>(number);
    return true;
}

// One line per run, appended with a single write so that parallel runs never mix.
void appendLog(const std::string &dir, int argc, char **argv)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    char stamp[40];
    // The remainder is padded to six digits so the stamp reads as a decimal number: 12000345
    // microseconds give 12.000345, not 12.345.
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld", micros / 1000000, micros % 1000000);
    std::string line = stamp;
    // Starts at 1 to leave out the program name; logWords relies on this and passes null in that
    // place.
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    line += '\n';
    // O_APPEND puts each write at the current end of the file, even if another run has added a
    // line since the open. If the log cannot be opened, the command still goes on.
    const int fd = ::open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

std::string pinFile(const std::string &dir, int pin)
{
    return dir + "/pin." + std::to_string(pin);
}

PinState loadPin(const std::string &dir, int pin)
{
    PinState state;
    // A pin without a file keeps the defaults, so its first read prints 0.
    std::ifstream in(pinFile(dir, pin));
    std::string set;
    // The third word is a number or the "-" that savePin writes for no outside level; parseInt
    // refuses "-", which leaves hasSet false.
    if (in >> state.mode >> state.written >> set)
        state.hasSet = parseInt(set, &state.set);
    return state;
}

bool savePin(const std::string &dir, int pin, const PinState &state)
{
    const std::string target = pinFile(dir, pin);
    // The process id keeps parallel runs out of each other's temporary file, and staying in the
    // same folder lets rename replace the target in one step.
    const std::string temporary = target + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << state.mode << ' ' << state.written << ' '
            << (state.hasSet ? std::to_string(state.set) : std::string("-")) << '\n';
        // Flushing here shows a failed write before the rename, so the old pin file stays in
        // place. The end of the block closes the stream first.
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), target.c_str()) == 0;
}

// Takes copies because appendLog wants writable char pointers.
void logWords(const std::string &dir, std::string first, std::string second)
{
    char *words[] = {nullptr, first.data(), second.data()};
    appendLog(dir, 3, words);
}

// Logs "hold P", waits until the named file appears in the state folder (a minute at most)
// and logs "held P": a test knows a run hangs, decides when it ends and sees whether it has.
void holdUntil(const std::string &dir, int pin, const std::string &name)
{
    logWords(dir, "hold", std::to_string(pin));
    // A name with a slash, or none, is not waited for: "held" then follows "hold" at once.
    if (!name.empty() && name.find('/') == std::string::npos) {
        const std::string path = dir + "/" + name;
        for (int i = 0; i < 6000 && ::access(path.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    logWords(dir, "held", std::to_string(pin));
}

// Applies the pin's fault file; returns the text to print in place of the normal output, and
// sets *replaced when there is one.
std::string applyFaults(const std::string &dir, int pin, bool *replaced)
{
    *replaced = false;
    std::ifstream in(dir + "/fault." + std::to_string(pin));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    std::string printed;
    // The outer loop fixes the order whatever the order in the file: with "print 1" above "sleep
    // 50", the sleep still comes first. Entries with the same verb run in file order, and the last
    // print wins.
    for (const char *verb : {"sleep", "hold", "stderr", "abort", "print"}) {
        for (const std::string &entry : lines) {
            std::istringstream words(entry);
            std::string word;
            words >> word;
            if (word != verb)
                continue;
            std::string rest;
            // Skips the blanks after the verb but keeps those inside the text. With nothing after
            // the verb rest is empty, so a bare "print" yields an empty line.
            std::getline(words >> std::ws, rest);
            if (word == "sleep") {
                int ms = 0;
                if (parseInt(rest, &ms) && ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            } else if (word == "hold") {
                holdUntil(dir, pin, rest);
            } else if (word == "stderr") {
                std::fprintf(stderr, "%s\n", rest.c_str());
                std::fflush(stderr);
            } else if (word == "abort") {
                // Ends the run before main loads or saves the pin, so the pin's file stays as it
                // was.
                std::abort();
            } else {
                printed = rest;
                *replaced = true;
            }
        }
    }
    return printed;
}

} // namespace

int main(int argc, char **argv)
{
    const char *dirValue = std::getenv("GPIO_SIM_DIR");
    if (!dirValue || !*dirValue)
        return fail("GPIO_SIM_DIR is not set");
    const std::string dir = dirValue;
    appendLog(dir, argc, argv);
    if (argc < 3)
        return fail("usage: gpio mode P in|out | write P L | read P | set P L");
    const std::string command = argv[1];
    int pin = 0;
    if (!parseInt(argv[2], &pin) || pin < 0)
        return fail(std::string("invalid pin: ") + argv[2]);
    const bool takesLevel = command == "write" || command == "set";
    // argc counts the program name: "gpio read 4" makes 3, "gpio write 4 1" makes 4. Past this
    // check argv[3] exists for each command but read.
    const int expected = (command == "read") ? 3 : 4;
    if ((command != "mode" && command != "read" && !takesLevel) || argc != expected)
        return fail("unknown command: " + command);
    int level = 0;
    if (takesLevel && !parseInt(argv[3], &level))
        return fail(std::string("invalid level: ") + argv[3]);
    if (command == "mode" && std::strcmp(argv[3], "in") != 0 && std::strcmp(argv[3], "out") != 0)
        return fail(std::string("invalid mode: ") + argv[3]);

    // "set" is the wire from outside, not a run of the board's tool: faults leave it alone.
    bool replaced = false;
    const std::string printed = command == "set" ? std::string() : applyFaults(dir, pin, &replaced);

    // Loaded after the faults, so a level another run stored during a sleep or hold is seen here
    // and not overwritten with an older copy.
    PinState state = loadPin(dir, pin);
    if (command == "read") {
        if (replaced)
            std::printf("%s\n", printed.c_str());
        else
            std::printf("%d\n", state.hasSet ? state.set : state.written);
        return 0;
    }
    if (command == "mode") {
        state.mode = argv[3];
    } else if (command == "write") {
        state.written = level;
    } else {
        state.hasSet = true;
        state.set = level;
    }
    // A print fault changes what is shown, not what happens: the new state is still saved. Without
    // one these commands print nothing.
    if (replaced)
        std::printf("%s\n", printed.c_str());
    if (!savePin(dir, pin, state))
        return fail("cannot write the state of pin " + std::to_string(pin));
    return 0;
}
