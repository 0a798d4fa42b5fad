// The command lines of our programs (`vuvaziv COMMAND`, `bink-encode`):
// each describes its options once, as a table of Option rows, and this
// parser (glibc's getopt_long underneath) makes from it the parsing, the
// usage text (--help) and the manual page (--man, hidden).
//
// Every program gets -h/--help, --version, -v/--loglevel/-loglevel LEVEL
// (FFmpeg's names: quiet, error, warning, info, debug) and a hidden --man.
// Values are given as "--name value" or "--name=value" (a letter as "-x
// value"); "-" stays an operand (standard input or output) and "--" ends the
// options. A bad option or value is one line on standard error naming it,
// with a hint to --help, and the exit status 2.
//
// Thread: the main thread (getopt keeps global state).
#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vz::opt {

// Checks a value's text and stores it in its typed target; false with the
// reason (without the option's name, e.g. "wants a whole number from 1, not 'x'").
using Setter = std::function<bool(const std::string& value, std::string* why)>;

struct Option {
  std::string name;   // long name, without "--"
  char letter = 0;    // short form, 0 for none
  std::string value;  // what the value is called ("N", "WxH"); empty: a flag
  Setter set;         // a flag's setter is given ""
  std::string help;   // lines joined by '\n'
  std::string group;  // usage heading ("" : "options")
};

struct Program {
  std::string name;                   // as messages start: "vuvaziv play", "bink-encode"
  std::string summary;                // one line: what it is (the manual page's NAME)
  std::vector<std::string> synopsis;  // each a usage line after the name
  std::string about;                  // what it does: a paragraph, lines joined by '\n'
  std::vector<Option> options;
  std::string exitStatus;             // for --help and the manual page
};

// The typed targets every table uses.
Setter text(std::string& target);  // any non-empty text
Setter whole(long& target, long lo, long hi);
Setter whole(int& target, long lo, long hi);
Setter flag(bool& target);
// Sets `target` to the value paired with the text; the reason lists them.
template <typename T>
Setter choice(T& target, std::vector<std::pair<std::string, T>> values) {
  return [&target, values](const std::string& v, std::string* why) {
    std::string names;
    for (const auto& [name, value] : values) {
      if (v == name) {
        target = value;
        return true;
      }
      names += (names.empty() ? "" : ", ") + name;
    }
    *why = "takes " + names + ", not '" + v + "'";
    return false;
  };
}

enum class Outcome { Run, Done, Usage };
struct Parsed {
  Outcome outcome = Outcome::Run;
  std::vector<std::string> operands;
  // The exit status for Done (0: help, version or manual page printed) and Usage (2).
  int status() const { return outcome == Outcome::Usage ? 2 : 0; }
};

// Parses argv[0..argc) (the arguments after the program's or command's
// name). Sets the log level of -v at once, so that what follows logs as asked.
// With `error`, a usage mistake is told there (without the program's name
// and hint) instead of on standard error.
Parsed parse(const Program& program, int argc, char** argv, std::string* error = nullptr);

// One line "NAME: MESSAGE (see 'NAME --help')" on standard error; returns 2.
int usageError(const Program& program, const std::string& message);

void printHelp(const Program& program, FILE* out);
void printManPage(const Program& program, FILE* out, const char* section = "1");
// From now on --man prints a section (.SS) of a larger page, for the commands
// of one program: `vuvaziv help --man` writes vuvaziv(1) whole.
void setManSection(bool on);

// "vuvaziv 0.1.0" and what it is built with, for --version.
extern const char* const kVersion;

}  // namespace vz::opt
