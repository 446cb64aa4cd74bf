// The option parser. Arguments are first classified (option, value-like, or the "--"
// marker), then consumed in order; errors met while consuming come first, then a missing
// --command, then stray arguments, as Python's argparse reports them.
#include "backend/options.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/native_files.h"

namespace mirelune {
namespace {

// Turns an argument list into filled options, a help request or a usage error, and prints the
// synopsis and help from the same option table. tokenize() makes one token per argument, and
// parse() walks tokens and arguments by a shared index, since a token does not hold the text of a
// plain value. Problems travel as a thrown UsageError until parse_command_line() makes them a
// result. Classification finishes before anything is consumed, so an ambiguous option is reported
// even when -h stands before it.
enum class Id { kHelp, kCommand, kUrl, kQuality, kFormat, kPath };

struct OptionDef {
  Id id;
  const char* name;
  const char* metavar;  // nullptr for the help option, which takes no value
  const char* help;
};

// The help entry must stay first, because classify() takes kOptions[0] for "-h". The order is also
// that of the synopsis and the help text.
constexpr OptionDef kOptions[] = {
    {Id::kHelp, "--help", nullptr, "show this help message and exit"},
    {Id::kCommand, "--command", "COMMAND", "Command to execute"},
    {Id::kUrl, "--url", "URL", "YouTube URL"},
    {Id::kQuality, "--quality", "QUALITY", "Video quality"},
    {Id::kFormat, "--format", "FORMAT", "Output format"},
    {Id::kPath, "--path", "PATH", "Download path"},
};

struct UsageError {
  std::string message;
};

// True for empty text, which lets "-.5" pass with no digits before the point; callers that need a
// digit check for emptiness themselves.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// -5, -12, -.5, -1.25 (not "-", "-5.", "-1e3").
bool is_negative_number(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view rest(arg);
  rest.remove_prefix(1);
  // Splits at the first point, so "-1.2.3" leaves "2.3" as the fraction and is refused by the
  // digit check.
  size_t point = rest.find('.');
  if (point == std::string_view::npos) return all_digits(rest);
  std::string_view fraction = rest.substr(point + 1);
  return all_digits(rest.substr(0, point)) && !fraction.empty() && all_digits(fraction);
}

std::string option_label(const OptionDef& option) {
  return option.id == Id::kHelp ? "-h/--help" : option.name;
}

// One argument as the parser reads it.
struct Token {
  enum class Kind { kValue, kOption, kUnknownOption, kEndMarker } kind = Kind::kValue;
  const OptionDef* option = nullptr;
  // Empty and absent differ: "--url=" attaches an empty value, while "--url" leaves this unset and
  // makes parse() look at the next argument.
  std::optional<std::string> attached;  // text after '=' (or after "-h")
  bool short_form = false;              // "-h...", which may repeat the flag: "-hh"
};

Token classify(const std::string& arg) {
  Token token;
  if (arg == "--") {
    token.kind = Token::Kind::kEndMarker;
    return token;
  }
  // An empty argument and a lone "-" are plain values.
  if (arg.size() < 2 || arg[0] != '-') return token;

  if (arg[1] != '-') {
    // Only -h is a short option; "-hX" carries X as an attached value.
    if (arg[1] == 'h') {
      token.kind = Token::Kind::kOption;
      token.option = &kOptions[0];
      token.short_form = true;
      // "-hx" and "-h=x" both attach "x"; check_help_flag() judges it later.
      if (arg.size() > 2) token.attached = arg.substr(arg[2] == '=' ? 3 : 2);
      return token;
    }
  } else {
    std::string name = arg;
    // Only the first '=' splits, so "--path=a=b" gives the value "a=b".
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      token.attached = arg.substr(equals + 1);
    }
    // An exact name wins; otherwise the prefix must name a single option.
    std::vector<const OptionDef*> matches;
    for (const OptionDef& option : kOptions) {
      if (name == option.name) {
        // Drops prefix matches gathered so far, so an exact name can never be ambiguous.
        matches.assign(1, &option);
        break;
      }
      if (std::string_view(option.name).starts_with(name)) matches.push_back(&option);
    }
    // The names in the table differ in their first letter, so "--p" already means --path. Only an
    // empty name, as in "--=x", matches several. A new option sharing a first letter would make
    // some short forms ambiguous.
    if (matches.size() > 1) {
      std::string message = "ambiguous option: " + arg + " could match ";
      for (size_t i = 0; i < matches.size(); ++i)
        message += (i > 0 ? ", " : "") + std::string(matches[i]->name);
      throw UsageError{message};
    }
    if (matches.size() == 1) {
      token.kind = Token::Kind::kOption;
      token.option = matches[0];
      return token;
    }
    token.attached.reset();
  }
  // Tested only after the known options: "-5" or "-a b" as one argument can serve as an option's
  // value, whereas "--path=a b" has already been taken as an option.
  if (is_negative_number(arg) || arg.find(' ') != std::string::npos) return token;
  token.kind = Token::Kind::kUnknownOption;
  return token;
}

// One token per argument; after "--" every argument is a plain value.
std::vector<Token> tokenize(const std::vector<std::string>& arguments) {
  std::vector<Token> tokens;
  bool ended = false;
  for (const std::string& arg : arguments) {
    if (ended) {
      // A placeholder keeps tokens[i] in step with arguments[i].
      tokens.push_back(Token{});
      continue;
    }
    tokens.push_back(classify(arg));
    ended = tokens.back().kind == Token::Kind::kEndMarker;
  }
  return tokens;
}

// The help flag takes no value: "-hh" repeats the flag; anything else after it is an error.
void check_help_flag(const Token& token) {
  std::optional<std::string> extra = token.attached;
  // Leading repeats of the flag are skipped: "-hh" is accepted and "-hhx" complains of "x".
  // "--help=h" gets no such leave, and "-h=" fails with an empty argument.
  if (token.short_form && extra && !extra->empty()) {
    size_t rest = extra->find_first_not_of('h');
    if (rest == std::string::npos)
      extra.reset();
    else
      extra = extra->substr(rest);
  }
  if (extra)
    throw UsageError{"argument " + option_label(*token.option) + ": ignored explicit argument '" +
                     *extra + "'"};
}

void store(Options& options, Id id, std::string value) {
  switch (id) {
    case Id::kCommand:
      options.command = std::move(value);
      break;
    case Id::kUrl:
      options.url = std::move(value);
      break;
    case Id::kQuality:
      options.quality = std::move(value);
      break;
    case Id::kFormat:
      options.format = std::move(value);
      break;
    case Id::kPath:
      options.path = std::move(value);
      break;
    // parse() returns on help before it stores anything, so this case only completes the switch.
    case Id::kHelp:
      break;
  }
}

ParsedCommandLine parse(const std::vector<std::string>& arguments) {
  std::vector<Token> tokens = tokenize(arguments);
  ParsedCommandLine result;
  // A flag of its own, because "--command=" counts as given although the stored text is empty.
  bool have_command = false;
  // Strays are collected, not thrown at once, so that a later help flag or a missing value takes
  // precedence.
  std::vector<std::string> strays;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind == Token::Kind::kEndMarker) {
      // No positional arguments exist: the marker and all after it are strays.
      strays.insert(strays.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i),
                    arguments.end());
      break;
    }
    if (token.kind != Token::Kind::kOption) {
      strays.push_back(arguments[i]);
      continue;
    }
    const OptionDef& option = *token.option;
    if (option.id == Id::kHelp) {
      check_help_flag(token);
      // Returning here skips the checks for --command and strays.
      result.kind = ParsedCommandLine::Kind::kHelp;
      return result;
    }
    std::string value;
    if (token.attached) {
      value = *token.attached;
    } else if (i + 1 < tokens.size() && tokens[i + 1].kind == Token::Kind::kValue) {
      // Advancing i consumes the value, which would otherwise be met again as a stray.
      value = arguments[++i];
    } else {
      throw UsageError{"argument " + option_label(option) + ": expected one argument"};
    }
    have_command = have_command || option.id == Id::kCommand;
    store(result.options, option.id, std::move(value));
  }
  if (!have_command) throw UsageError{"the following arguments are required: --command"};
  if (!strays.empty()) {
    std::string message = "unrecognized arguments:";
    for (const std::string& stray : strays) message += " " + stray;
    throw UsageError{message};
  }
  return result;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  try {
    return parse(arguments);
  } catch (const UsageError& failure) {
    // A fresh result, so values stored before the error are not passed on.
    ParsedCommandLine result;
    result.kind = ParsedCommandLine::Kind::kUsageError;
    result.error = failure.message;
    return result;
  }
}

std::string program_name(const std::string& argv0) {
  std::string name = file_name_of(platform::native_path_style(), argv0);
  return name.empty() ? "mirelune-backend" : name;
}

std::string usage_synopsis(const std::string& program) {
  std::string synopsis = "usage: " + program + " [-h]";
  for (const OptionDef& option : kOptions) {
    if (option.metavar == nullptr) continue;
    std::string item = std::string(option.name) + " " + option.metavar;
    // Only --command is required, so it alone stands without brackets.
    synopsis += option.id == Id::kCommand ? " " + item : " [" + item + "]";
  }
  return synopsis;
}

std::vector<std::string> help_lines(const std::string& program) {
  std::vector<std::string> lines = {usage_synopsis(program), "", "Mirelune Backend", "",
                                    "options:"};
  std::vector<std::string> labels;
  // The widest label sets the column: "--command COMMAND" has 17 characters, so the 10 of "-h,
  // --help" are followed by 9 blanks.
  size_t width = 0;
  for (const OptionDef& option : kOptions) {
    labels.push_back(option.metavar == nullptr ? "-h, --help"
                                               : std::string(option.name) + " " + option.metavar);
    width = std::max(width, labels.back().size());
  }
  // There is one label per table entry, in the same order, so i indexes both.
  for (size_t i = 0; i < labels.size(); ++i)
    lines.push_back("  " + labels[i] + std::string(width - labels[i].size() + 2, ' ') +
                    kOptions[i].help);
  return lines;
}

}  // namespace mirelune
