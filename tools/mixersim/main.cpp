// A stand-in for the mixer's USB serial port: a pseudo-terminal that answers the burn-mode command.
//
// The first line on standard output is the port path to open; after that one line per command line
// received ("received <n> bytes: <hex>") and "hangup" when the line is dropped on purpose.

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The text searched for in each received line. A line holding it anywhere triggers the answer; any
// other line is only reported.
const char kBurnModeCommand[] = "TcluhBY79X pfqrvo";

enum class LetterCase
{
    Lower,
    Upper,
    Mixed
};

// Settings taken from the command line; each field keeps the default shown here until its option
// is given.
struct Options
{
    int delayMs = 0;
    // Byte offsets into the whole answer (prefix, reply and suffix together), kept in the order
    // given.
    std::vector<size_t> cuts;
    int gapMs = 100;
    LetterCase letterCase = LetterCase::Lower;
    std::string prefix;
    std::string reply = "updatedready";
    std::string suffix = "\r\n";
    bool silent = false;
    bool garbage = false;
    // A negative value means never hang up. Zero or more is the number of answer bytes sent before
    // the line is dropped.
    long hangupAfter = -1;
    std::string burnModeFile;
};

void printUsage()
{
    std::puts("usage: mixersim [options]\n"
              "Opens a pseudo-terminal, prints its path and answers the burn-mode command.\n"
              "  --delay MS          wait before answering (default 0)\n"
              "  --split N[,N...]    cut the answer at these byte offsets and send the pieces apart\n"
              "  --gap MS            pause between pieces (default 100)\n"
              "  --case lower|upper|mixed   letter case of the reply (default lower)\n"
              "  --prefix TEXT       text sent before the reply (\\r \\n \\t \\\\ \\xHH understood)\n"
              "  --suffix TEXT       text sent after the reply (default \\r\\n)\n"
              "  --reply TEXT        the reply itself (default updatedready)\n"
              "  --silent            never answer\n"
              "  --garbage           answer with noise that holds no reply\n"
              "  --hangup-after N    drop the line after sending N bytes of the answer\n"
              "                      (0: as soon as the command arrives)\n"
              "  --burn-mode-file F  create file F once the mixer has answered and entered burn mode\n"
              "                      (the demo flashing script looks for it)");
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "mixersim: %s\n", message.c_str());
    std::exit(2);
}

// Accepts only a whole, non-negative decimal number. An empty text, trailing characters as in
// "10ms", a value out of long's range or a negative value all end the program with code 2.
long toNumber(const std::string &text, const char *option)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 0)
        fail(std::string("bad number for ") + option + ": " + text);
    return value;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char code = text[++i];
        switch (code) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        // Exactly two hex digits must follow the x: \x41 gives the single byte 0x41, while \x4 at
        // the end of the text or \xg1 ends the program.
        case 'x':
            if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                fail("bad \\x escape in: " + text);
            }
            break;
        default:
            out += code;
            break;
        }
    }
    return out;
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Takes the next argument and moves i past it, so an option's value is never read as an
        // option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("missing value for " + name);
            return argv[++i];
        };
        if (name == "--help" || name == "-h") {
            printUsage();
            std::exit(0);
        } else if (name == "--delay") {
            options.delayMs = static_cast<int>(toNumber(value(), "--delay"));
        } else if (name == "--gap") {
            options.gapMs = static_cast<int>(toNumber(value(), "--gap"));
        } else if (name == "--split") {
            std::string list = value();
            size_t start = 0;
            // Splits the list at commas, one number per piece: "3,7" gives the cuts 3 and 7. An
            // empty piece, as in "3," or an empty list, is refused by toNumber.
            while (start <= list.size()) {
                const size_t comma = std::min(list.find(',', start), list.size());
                options.cuts.push_back(
                    static_cast<size_t>(toNumber(list.substr(start, comma - start), "--split")));
                start = comma + 1;
            }
        } else if (name == "--case") {
            const std::string letterCase = value();
            if (letterCase == "lower")
                options.letterCase = LetterCase::Lower;
            else if (letterCase == "upper")
                options.letterCase = LetterCase::Upper;
            else if (letterCase == "mixed")
                options.letterCase = LetterCase::Mixed;
            else
                fail("unknown case: " + letterCase);
        } else if (name == "--prefix") {
            options.prefix = unescape(value());
        } else if (name == "--suffix") {
            options.suffix = unescape(value());
        } else if (name == "--reply") {
            options.reply = unescape(value());
        } else if (name == "--silent") {
            options.silent = true;
        } else if (name == "--garbage") {
            options.garbage = true;
        } else if (name == "--hangup-after") {
            options.hangupAfter = toNumber(value(), "--hangup-after");
        } else if (name == "--burn-mode-file") {
            options.burnModeFile = value();
        } else {
            printUsage();
            fail("unknown option: " + name);
        }
    }
    return options;
}

std::string answerFor(const Options &options)
{
    if (options.garbage) {
        // Binary noise and a near miss, never the reply itself.
        return std::string("\x00\xff\x13\x7f", 4) + "updated not ready\r\n";
    }
    // The case setting touches only the reply. With mixed, even positions go to upper case and odd
    // ones to lower, so updatedready becomes UpDaTeDrEaDy; prefix and suffix stay as given.
    std::string reply = options.reply;
    for (size_t i = 0; i < reply.size(); ++i) {
        const auto c = static_cast<unsigned char>(reply[i]);
        const bool upper = options.letterCase == LetterCase::Upper ||
                           (options.letterCase == LetterCase::Mixed && i % 2 == 0);
        reply[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    }
    return options.prefix + reply + options.suffix;
}

void sleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Loops because write may take only part of the bytes. An interrupted write is retried; any other
// error ends the program.
void writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            fail(std::string("write: ") + std::strerror(errno));
        done += static_cast<size_t>(written);
    }
}

// Flushed at once so a program reading this output sees each line as it happens, starting with the
// port path.
void report(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Writes two lowercase hex digits per byte, separated by spaces: the bytes "a\n" give "61 0a".
std::string hex(const std::string &bytes)
{
    std::string out;
    char byte[4];
    for (const char c : bytes) {
        std::snprintf(byte, sizeof byte, out.empty() ? "%02x" : " %02x", static_cast<unsigned char>(c));
        out += byte;
    }
    return out;
}

// Sends the answer piece by piece; returns false when the line was dropped on purpose.
bool answer(int master, const Options &options)
{
    const std::string bytes = answerFor(options);
    // The answer is cut short at hangupAfter bytes when that is set; a value beyond the answer's
    // length sends the whole answer.
    const size_t limit = options.hangupAfter < 0
                             ? bytes.size()
                             : std::min(bytes.size(), static_cast<size_t>(options.hangupAfter));
    size_t sent = 0;
    // Sends one piece per cut plus the rest, stopping once limit bytes are out. A cut below what
    // is already sent gives an empty piece: a 14-byte answer with cuts 5,3 goes out as bytes 0-5,
    // then nothing, then 5-14, with the gap before each piece after the first.
    for (size_t i = 0; i <= options.cuts.size() && sent < limit; ++i) {
        const size_t end = std::min(limit, i < options.cuts.size() ? std::max(options.cuts[i], sent) : limit);
        if (i > 0)
            sleepMs(options.gapMs);
        writeAll(master, bytes.substr(sent, end - sent));
        sent = end;
    }
    // Any hangup setting drops the line after this answer, even one larger than the answer. With
    // 0, nothing is sent at all.
    if (options.hangupAfter >= 0) {
        // Give the client a moment to read what was sent before the line goes dead.
        sleepMs(50);
        return false;
    }
    return true;
}

// A real mixer now waits for the flashing tool; the simulated one leaves a mark the demo flasher finds.
void enterBurnMode(const std::string &markerPath)
{
    // Creates the marker file, or empties it if it exists; only its existence matters. This runs
    // after every answered command, so a second command just rewrites the file.
    FILE *marker = std::fopen(markerPath.c_str(), "w");
    if (!marker)
        fail("cannot create " + markerPath + ": " + std::strerror(errno));
    std::fclose(marker);
    report("burn mode");
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);

    int master = -1;
    int slave = -1;
    // openpty writes the slave's path into this buffer, and that path is the first line printed.
    char path[256] = {};
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0)
        fail(std::string("openpty: ") + std::strerror(errno));
    // Raw line, no echo, until the updater sets its own settings. The slave stays open here so that
    // reading the master never fails with EIO while no client has the port open.
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    report(path);

    std::string pending;
    for (;;) {
        // Blocks with no timeout until the master has bytes or a condition to report.
        pollfd watch{master, POLLIN, 0};
        if (::poll(&watch, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(std::string("poll: ") + std::strerror(errno));
        }
        char buffer[512];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // On EIO the loop waits 20 ms and polls again instead of quitting.
        if (got < 0 && errno == EIO) {
            sleepMs(20);
            continue;
        }
        // A read of 0 bytes, or any error not handled above, ends the program with code 2.
        if (got <= 0)
            fail(std::string("read: ") + std::strerror(errno));
        pending.append(buffer, static_cast<size_t>(got));

        size_t lineEnd;
        // Handles every complete line in the buffer. Bytes after the last newline stay in pending
        // until the rest of their line arrives.
        while ((lineEnd = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, lineEnd + 1);
            pending.erase(0, lineEnd + 1);
            report("received " + std::to_string(line.size()) + " bytes: " + hex(line));
            // Every line is reported first, so with --silent, or for any other command, the log
            // still shows what came in.
            if (options.silent || line.find(kBurnModeCommand) == std::string::npos)
                continue;
            // Bytes the client sends during this delay or during the answer stay queued on the pty
            // and are read on the next pass.
            sleepMs(options.delayMs);
            if (!answer(master, options)) {
                report("hangup");
                ::close(master);
                ::close(slave);
                // Closing both ends makes the port go dead for the client; the program then ends
                // with code 0.
                return 0;
            }
            // A garbage answer never counts as entering burn mode, so no marker is made for it.
            if (!options.garbage && !options.burnModeFile.empty())
                enterBurnMode(options.burnModeFile);
        }
    }
}
