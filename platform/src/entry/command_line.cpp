/*
 * Answers the command line before the monitor starts, from one table of options. The first
 * argument is matched against the table's names, an optional modifier after it is recognised, and
 * the row's function runs and gives the exit status. Anything the table does not account for ends
 * in one line through the log and status 2. The help text is built from the same table, so a new
 * row shows up in --help by itself.
 */
#include "entry/command_line.h"

#include <array>
#include <string>
#include <string_view>

#include "core/displays.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/version.h"
#include "status/status_command.h"

namespace skv::entry {
namespace {

// %s: the displays' names.
constexpr char kHelp[] = R"(Usage: skelvorin [--help | --version | --status [--json]]

A status monitor for a GPS-disciplined timing receiver on a serial line. It only listens to
the receiver, shows its time, date and oscillator status on a 240 x 320 screen, and keeps the
system clock on the receiver's time (that needs CAP_SYS_TIME, which its service grants).

Settings (environment variables; a malformed value gets one line and the default):
  SKELVORIN_COM1       the receiver's serial device (SKELVORIN_COMn for "COMn:")
                       default /dev/ttyS0 (/dev/ttyS(n-1))
  SKELVORIN_DISPLAY    %s
                       default window with a graphical display, else terminal when
                       standard output is a terminal, else none
  SKELVORIN_SCALE      zoom of the desktop window, 1 to 16; default 2
  SKELVORIN_CLOCK      system, or virtual[:+-SECONDS] (a clock of its own that never
                       touches the host's); default system; a malformed value gives
                       the virtual clock
  SKELVORIN_REFCLOCK   shm:UNIT (0 to 255): hand the receiver's time to the host's time
                       daemon through its shared-memory reference clock; the program
                       then sets no clock, nor with a malformed value; default none;
                       --status shows the offset the daemon needs
  SKELVORIN_TRACE      file for one JSON event a line, - for standard error; default none
  SKELVORIN_SNAPSHOT   PNG file for the screen at exit and on SIGUSR1; default none
  SKELVORIN_METRICS    HOST:PORT to serve Prometheus metrics (GET /metrics) and a web page
                       of the screen, its values and their last day (GET /) on, such as
                       127.0.0.1:9793, [::1]:9793 or :9793; default none (no socket)
  SKELVORIN_LOG        directory for the receiver's log: a file a UTC day, YYYY-MM-DD.csv,
                       one row a second, read back at start; default none (no log)
  SKELVORIN_LOG_DAYS   days of the log kept and read back, 1 to 366; default 31
  SKELVORIN_RECORD     file for the raw bytes from the line, for a bug report (what it is
                       in FILE.txt beside it); default none
  SKELVORIN_RECORD_SIZE
                       where the recording stops, bytes with K, M or G; default 16M
  XDG_RUNTIME_DIR      where running monitors find each other

Keys:
  Ctrl+A               the About box (Enter or its ok closes it)
  Ctrl+Q               end the program (so do closing the window, SIGINT, SIGTERM
                       and SIGHUP)
  With SKELVORIN_DISPLAY=none, each line on standard input is one input:
  ctrl+a, ctrl+q, enter, escape, ok, close, hide, snapshot.

One monitor runs per receiver: a second start for the same device brings the running one
forward and ends; a start for another device runs beside it.

Exit status:
  0  the monitor ended (Ctrl+Q, a closed window, a signal, a second start)
  1  the serial port could not be opened or set up
  2  an unknown argument
  3  --status found no monitor running for the device
  4  it was started with privileges from its program file (a file capability,
     set-user-ID or set-group-ID), which it refuses

Options:
)";

// One row of the table, used both to match the argument and to print its line in the help.
struct Option {
    const char* name;
    const char* summary;
    const char* modifier;  // the one argument that may follow it, or null
    // Returns the process's exit status; modified is true only when the row's own modifier
    // followed the name, so a row with a null modifier always gets false.
    int (*run)(std::FILE* out, bool modified);
};

// Declared ahead of the table because the table points to it and its body walks the table.
int ShowHelp(std::FILE* out, bool);

int ShowVersion(std::FILE* out, bool) {
    std::fprintf(out, "skelvorin %s\n", ProgramVersion());
    return 0;
}

// The settings name the device whose monitor is asked.
int ShowStatus(std::FILE*, bool json) {
    skv::settings::Get();
    // The command's own result becomes the exit status, so this option can end with something
    // other than 0.
    return skv::status::RunStatusCommand(json);
}

// Another option joins here: its name, one line of help, what may follow it, what it does.
constexpr std::array<Option, 3> kOptions{{
    {"--help", "show this text and end", nullptr, ShowHelp},
    {"--version", "show the version and end", nullptr, ShowVersion},
    {"--status", "print the running monitor's state and arrival delay (--json: as JSON)", "--json", ShowStatus},
}};

int ShowHelp(std::FILE* out, bool) {
    // The help text is itself the format string, so a literal percent sign added to it must be
    // written twice.
    std::fprintf(out, kHelp, displays::NameList().c_str());
    // Two spaces, a name padded to 19 and two more put the summaries at column 23, in line with
    // the settings' descriptions above them.
    for (const Option& o : kOptions) std::fprintf(out, "  %-19s  %s\n", o.name, o.summary);
    return 0;
}

// The argument as it may be echoed: one harmless line on a terminal.
std::string Shown(std::string_view argument) {
    std::string shown(argument.substr(0, 64));
    // Without the cast, bytes from 0x80 up would be negative where char is signed and so become
    // question marks, spoiling UTF-8 text.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    // Measured on the argument, since the copy never exceeds 64 bytes: 64 bytes pass whole, 70
    // become 64 and the dots.
    if (argument.size() > 64) shown += "...";
    return shown;
}

}  // namespace

// An empty result and 0 differ: 0 means an option has done its work and the monitor must not
// start.
std::optional<int> HandleCommandLine(int argc, char** argv, std::FILE* out) {
    if (argc <= 1) return std::nullopt;
    std::string_view first = argv[1];
    // The short form is rewritten to the table's name, so it needs no row of its own.
    if (first == "-h") first = "--help";
    for (const Option& o : kOptions) {
        if (first != o.name) continue;
        // The null check must come before the comparison, which would otherwise build a
        // string_view from a null pointer.
        bool modified = argc >= 3 && o.modifier && std::string_view(argv[2]) == o.modifier;
        // "--status --json" has argc 3 and passes; "--status --json x" has 4, over the limit of 3,
        // and argv[3] is named; "--version x" has 3, over 2, and argv[2] is named.
        if (argc > (modified ? 3 : 2)) {
            log::Linef(log::Priority::Error, "skelvorin: %s takes %s after it, not \"%s\" (see skelvorin --help)", o.name,
                       o.modifier ? o.modifier : "nothing", Shown(argv[modified ? 3 : 2]).c_str());
            return 2;
        }
        int status = o.run(out, modified);
        std::fflush(out);
        return status;
    }
    // Reached only when no row matched, an empty first argument included.
    log::Linef(log::Priority::Error, "skelvorin: unknown argument \"%s\"; the monitor takes none (see skelvorin --help)",
               Shown(argv[1]).c_str());
    return 2;
}

}  // namespace skv::entry
