/*
 * Turns a program's table of options into its parsing, help text and manual page. All three extend
 * the table through withCommon, so what is accepted and what is described stay the same. parse
 * copies the arguments, lets getopt_long walk them, finds the row for each result and runs its
 * setter, which writes straight into the caller's variable. Setters hold references, so those
 * variables must outlive the table. The first refusal ends parsing, and targets set before it keep
 * their new values.
 */
#include "tools/options/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/log.h"

#ifndef VZ_VERSION
#define VZ_VERSION "0"
#endif

namespace vz::opt {

const char* const kVersion = VZ_VERSION;

Setter text(std::string& target) {
  return [&target](const std::string& v, std::string* why) {
    if (v.empty()) {
      *why = "needs a value";
      return false;
    }
    target = v;
    return true;
  };
}

Setter whole(long& target, long lo, long hi) {
  return [&target, lo, hi](const std::string& v, std::string* why) {
    char* end = nullptr;
    errno = 0;
    // strtol reports overflow only through errno and leaves it alone on success, hence the reset
    // above. For "12x" it stops with end at the 'x', which the next test refuses. Empty text never
    // reaches it, so end stays null and must not be read before v.empty() is tested.
    long n = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) {
      *why = "wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" + v + "'";
      return false;
    }
    target = n;
    return true;
  };
}

Setter whole(int& target, long lo, long hi) {
  return [&target, lo, hi](const std::string& v, std::string* why) {
    // The long version checks into a local, so a refused value leaves the target as it was. The
    // bounds must fit an int for the cast below to keep the value.
    long n = 0;
    if (!whole(n, lo, hi)(v, why)) return false;
    target = int(n);
    return true;
  };
}

Setter flag(bool& target) {
  return [&target](const std::string&, std::string*) {
    target = true;
    return true;
  };
}

namespace {

// The options every program has, after its own.
std::vector<Option> withCommon(const Program& p, bool* help, bool* version, bool* man) {
  // The program's own rows come first, so their groups lead the help. The flag setters added below
  // keep references to the three bools, which must live as long as the returned list.
  std::vector<Option> all = p.options;
  all.push_back({"loglevel", 'v', "LEVEL",
                 [](const std::string& v, std::string* why) {
                   auto level = parseLogLevel(v);
                   if (!level) {
                     *why = "takes quiet, error, warning, info or debug, not '" + v + "'";
                     return false;
                   }
                   setStderrLevel(*level);
                   // Mesa's EGL writes its own lines; its levels follow ours unless set already.
                   const char* egl = *level >= LogLevel::Debug  ? "debug"
                                     : *level >= LogLevel::Info ? "info"
                                     : *level >= LogLevel::Warning ? "warning"
                                                                   : "fatal";
                   // Looked up once, before our first setenv, so that a second -v does not take
                   // our own value for the user's.
                   static const bool userSet = std::getenv("EGL_LOG_LEVEL") != nullptr;
                   if (!userSet) setenv("EGL_LOG_LEVEL", egl, 1);
                   return true;
                 },
                 "how much is logged on standard error: quiet, error, warning (default),\n"
                 "info or debug (also -loglevel); FFmpeg's and SDL's messages too",
                 "common options"});
  all.push_back({"help", 'h', "", flag(*help), "print this help and exit", "common options"});
  all.push_back({"version", 0, "", flag(*version), "print the version and exit", "common options"});
  all.push_back({"man", 0, "", flag(*man), "", "hidden"});
  return all;
}

std::string optionLabel(const Option& o) {
  // Four spaces stand in for "-x, ", so long names line up whether or not there is a letter.
  std::string label = o.letter ? std::string("-") + o.letter + ", --" + o.name : "    --" + o.name;
  if (!o.value.empty()) label += " " + o.value;
  return label;
}

// Roff escapes: a '.' or '\'' starting a line, every '\\' and '-'.
std::string roff(const std::string& s) {
  std::string out;
  // The text is taken to start a line. Where it follows a macro name instead, the added \& prints
  // nothing.
  bool lineStart = true;
  for (char c : s) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";  // else a control line
    lineStart = c == '\n';
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int usageError(const Program& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s (see '%s --help')\n", program.name.c_str(), message.c_str(), program.name.c_str());
  return 2;
}

void printHelp(const Program& p, FILE* out) {
  for (size_t i = 0; i < p.synopsis.size(); ++i)
    std::fprintf(out, "%s %s %s\n", i == 0 ? "usage:" : "      ", p.name.c_str(), p.synopsis[i].c_str());
  if (!p.about.empty()) std::fprintf(out, "\n%s\n", p.about.c_str());
  // Only there for withCommon to bind to; no setter runs while printing.
  bool help = false, version = false, man = false;
  std::vector<Option> all = withCommon(p, &help, &version, &man);
  // Headings in order of first appearance, so the rows of one group need not stand together in the
  // table.
  std::vector<std::string> groups;
  for (const Option& o : all)
    if (o.group != "hidden" && std::find(groups.begin(), groups.end(), o.group) == groups.end()) groups.push_back(o.group);
  for (const std::string& g : groups) {
    std::fprintf(out, "\n%s:\n", g.empty() ? "options" : g.c_str());
    for (const Option& o : all) {
      if (o.group != g) continue;
      std::string label = optionLabel(o);
      std::string help = o.help;
      size_t start = 0;
      // The test is <= so that an empty help text still prints its label once. On the last line nl
      // is the text's size, and start then passes it and ends the loop.
      for (bool first = true; start <= help.size(); first = false) {
        size_t nl = help.find('\n', start);
        if (nl == std::string::npos) nl = help.size();
        std::string line = help.substr(start, nl - start);
        // Help text starts at column 28, two spaces plus a 26-wide label. "-v, --loglevel LEVEL"
        // has 20 characters and is padded; a label of 26 or more takes a line of its own, with its
        // help below.
        if (first) std::fprintf(out, "  %-26s%s%s\n", label.c_str(), label.size() >= 26 ? "\n                            " : "", line.c_str());
        else std::fprintf(out, "                            %s\n", line.c_str());
        start = nl + 1;
      }
    }
  }
  if (!p.exitStatus.empty()) std::fprintf(out, "\nexit status: %s\n", p.exitStatus.c_str());
}

bool g_manSection = false;

void setManSection(bool on) { g_manSection = on; }

void printManPage(const Program& p, FILE* out, const char* section) {
  std::string title = p.name;
  // .TH splits its arguments at spaces, so "vuvaziv play" becomes "vuvaziv-play".
  for (char& c : title)
    if (c == ' ') c = '-';
  // Within a larger page the program's name takes the .SH heading, and its parts move one level
  // down.
  const char* heading = g_manSection ? ".SS" : ".SH";
  if (g_manSection) {
    std::fprintf(out, ".SH \"%s\"\n", roff(upper(p.name)).c_str());
  } else {
    std::fprintf(out, ".TH %s %s \"\" \"VuvaZIV %s\" \"User Commands\"\n", roff(upper(title)).c_str(), section,
                 kVersion);
    std::fprintf(out, ".SH NAME\n%s \\- %s\n", roff(title).c_str(), roff(p.summary).c_str());
  }
  std::fprintf(out, "%s SYNOPSIS\n", heading);
  for (const std::string& s : p.synopsis) std::fprintf(out, ".B %s\n%s\n.br\n", roff(p.name).c_str(), roff(s).c_str());
  if (!p.about.empty()) {
    // .nf keeps the paragraph's own line breaks until .fi turns filling on again.
    std::fprintf(out, "%s DESCRIPTION\n.nf\n", heading);
    std::fprintf(out, "%s\n.fi\n", roff(p.about).c_str());
  }
  bool help = false, version = false, man = false;
  std::fprintf(out, "%s OPTIONS\n", heading);
  for (const Option& o : withCommon(p, &help, &version, &man)) {
    if (o.group == "hidden") continue;
    std::string h = o.help;
    // Line breaks made for the help column become spaces, leaving roff to fill the paragraph.
    for (size_t nl; (nl = h.find('\n')) != std::string::npos;) h[nl] = ' ';
    std::fprintf(out, ".TP\n.B %s\n%s\n", roff(optionLabel(o)).c_str(), roff(h).c_str());
  }
  if (!p.exitStatus.empty()) std::fprintf(out, "%s EXIT STATUS\n%s\n", heading, roff(p.exitStatus).c_str());
}

Parsed parse(const Program& program, int argc, char** argv, std::string* error) {
  auto mistake = [&](const std::string& message) {
    if (error) *error = message;
    else usageError(program, message);
  };
  bool help = false, version = false, man = false;
  const std::vector<Option> all = withCommon(program, &help, &version, &man);

  // getopt permutes its argv: hand it copies. FFmpeg's single-dash long
  // names ("-loglevel", "-of") are read as "--loglevel", "--of".
  std::vector<std::string> args{program.name};
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      // From "--" on everything is copied unchanged, so a later "-of" stays an operand. This loop
      // also uses up the outer one's index.
      for (; i < argc; ++i) args.emplace_back(argv[i]);
      break;
    }
    if (a.size() > 2 && a[0] == '-' && a[1] != '-') {
      // The name ends before any '=': "-of=json" gives "of". Only names in the table gain the
      // second dash; anything else is left for getopt to read as letters.
      const std::string name = a.substr(1, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 1);
      if (std::any_of(all.begin(), all.end(), [&](const Option& o) { return o.name == name; })) a = "-" + a;
    }
    args.push_back(a);
  }
  // These point into the strings of args, which must not grow from here on. getopt reorders the
  // pointers, not the strings.
  std::vector<char*> av;
  for (std::string& a : args) av.push_back(a.data());
  av.push_back(nullptr);

  std::string shorts = ":";  // ':' first: a missing value is told apart from an unknown option
  std::vector<option> longs;
  for (size_t k = 0; k < all.size(); ++k) {
    const Option& o = all[k];
    // The value returned is 1000 plus the row's index, above any letter, so row 2 comes back as
    // 1002 and cannot be taken for a short option.
    longs.push_back({o.name.c_str(), o.value.empty() ? no_argument : required_argument, nullptr, int(1000 + k)});
    if (o.letter) shorts += std::string(1, o.letter) + (o.value.empty() ? "" : ":");
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  Parsed parsed;
  optind = 0;  // glibc: start over, whatever parsed before
  opterr = 0;
  int c;
  while ((c = getopt_long(int(av.size() - 1), av.data(), shorts.c_str(), longs.data(), nullptr)) != -1) {
    // The argument just scanned. An unknown long name leaves optopt at 0, so its text has to come
    // from here.
    const std::string given = optind >= 1 && optind <= int(av.size()) ? av[optind - 1] : "";
    if (c == '?' || c == ':') {
      std::string name = optopt && optopt < 1000 ? std::string("-") + char(optopt) : given;
      // Only the name is reported: "--foo=3" becomes "--foo".
      if (size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) name.resize(eq);
      if (c == ':') {
        if (optopt >= 1000) name = "--" + all[size_t(optopt - 1000)].name;
        parsed.outcome = Outcome::Usage;
        mistake(name + " needs a value");
      } else if (optopt >= 1000) {  // a flag given a value
        parsed.outcome = Outcome::Usage;
        mistake("--" + all[size_t(optopt - 1000)].name + " takes no value");
      } else {
        parsed.outcome = Outcome::Usage;
        mistake("unknown option '" + name + "'");
      }
      return parsed;
    }
    const Option* o = nullptr;
    if (c >= 1000) o = &all[size_t(c - 1000)];
    else
      for (const Option& x : all)
        if (x.letter == c) o = &x;
    if (!o) continue;
    std::string why;
    const std::string value = o->value.empty() ? "" : (optarg ? optarg : "");
    // Setters run in command-line order, so a repeated option runs its setter again.
    if (!o->set(value, &why)) {
      parsed.outcome = Outcome::Usage;
      // A reason that starts with ':' joins the name without a space.
      mistake("--" + o->name + (why.starts_with(":") ? "" : " ") + why);
      return parsed;
    }
  }
  // getopt has moved the operands behind the options by now; the bound leaves out the closing
  // null.
  for (int i = optind; i < int(av.size() - 1); ++i) parsed.operands.emplace_back(av[size_t(i)]);
  // Printing waits until the whole line has parsed, so "--help --bad" is still a usage mistake.
  // The manual page goes before help, and help before the version, which names just the first
  // word: "vuvaziv play" prints as "vuvaziv".
  if (help || version || man) {
    parsed.outcome = Outcome::Done;
    if (man) printManPage(program, stdout);
    else if (help) printHelp(program, stdout);
    else std::printf("%s version %s\n", program.name.substr(0, program.name.find(' ')).c_str(), kVersion);
  }
  return parsed;
}

}  // namespace vz::opt
