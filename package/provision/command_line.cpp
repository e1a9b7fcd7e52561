/*
 * Turns the program's arguments into one of the command structs, or into an error text.
 * ParseCommandLine looks the first argument up in a table and hands the whole list to that
 * command's parser. The parser lets ReadOptions sort the remaining arguments by the option names
 * it accepts, then checks stray words and required values and fills its struct. The first problem
 * found ends the parse, and nothing is carried out here.
 */
#include "command_line.h"

#include <charconv>
#include <map>
#include <set>

namespace trembit::provision {

// The names here are kept in step with the parsers by hand. The header's extern declaration gives
// this const array external linkage; without it the array would be local to this source.
const char kUsage[] =
    "usage: TrembitProvision COMMAND OPTIONS\n"
    "  provision --service NAME --core-dir DIR --key-file FILE [--fresh] [--users ACCOUNT] [--add-user SID]\n"
    "  unprovision --service NAME --key-file FILE [--users ACCOUNT] [--rollback]\n"
    "  stop-service --service NAME\n"
    "  refuse-while-running [--ui LEVEL] PROGRAM...\n"
    "  mark-run-as-administrator SHORTCUT\n"
    "Windows Installer runs it as the Trembit package's custom actions (docs/deployment.md).\n";

namespace {

// The options of one command: each "--name value" pair, flags and the
// remaining words, checked against what the command takes.
struct Options {
  // Keys keep their leading dashes, so lookups ask for "--service".
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> words;
};

// Element 0 is the command itself, so reading starts at 1. For {"provision", "--service", "S",
// "--fresh"} the result holds the value "S" under "--service", the flag "--fresh" and no words.
Expected<Options> ReadOptions(const std::string& command, const std::vector<std::string>& args,
                              const std::set<std::string>& valued, const std::set<std::string>& flags) {
  Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      options.words.push_back(arg);
    } else if (flags.contains(arg)) {
      // A repeated flag changes nothing, while a repeated value is an error.
      options.flags.insert(arg);
    } else if (valued.contains(arg)) {
      // The next argument is the value whatever it looks like, even empty or starting with "--";
      // only the end of the list counts as a missing value.
      if (i + 1 >= args.size()) return Unexpected(arg + " of " + command + " needs a value");
      // The increment steps over the value so that the loop does not read it again as a word.
      // emplace keeps an existing entry and reports false, which reveals the duplicate.
      if (!options.values.emplace(arg, args[++i]).second) {
        return Unexpected(arg + " is given twice to " + command);
      }
    } else {
      return Unexpected("unknown option " + arg + " for " + command);
    }
  }
  return options;
}

// An empty value fails like a missing option, so an unset property cannot pass as a service name
// or path.
Expected<std::string> Required(const Options& options, const std::string& command, const std::string& name) {
  const auto found = options.values.find(name);
  if (found == options.values.end() || found->second.empty()) return Unexpected(command + " needs " + name);
  return found->second;
}

std::string Optional(const Options& options, const std::string& name) {
  const auto found = options.values.find(name);
  return found == options.values.end() ? std::string() : found->second;
}

// Windows Installer's folder properties end with a separator ("C:\\a\\core\\");
// the folder is passed on without it, a root ("C:\\") as it is.
std::string WithoutTrailingSeparators(std::string folder) {
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // Three characters are the length of a drive root: cutting "C:\" to "C:" would name the drive's
  // current folder instead.
  return folder;
}

// Catches, for one, a path with a space that lost its quotes: "--core-dir C:\Program Files\T"
// leaves "Files\T" as a word.
Expected<void> NoWords(const Options& options, const std::string& command) {
  if (!options.words.empty()) return Unexpected(command + " takes no argument " + options.words.front());
  return {};
}

Expected<Command> ParseProvision(const std::vector<std::string>& args) {
  auto options =
      ReadOptions(args[0], args, {"--service", "--core-dir", "--key-file", "--users", "--add-user"}, {"--fresh"});
  if (!options) return Unexpected(options.error());
  if (auto words = NoWords(*options, args[0]); !words) return Unexpected(words.error());
  ProvisionCommand command;
  // Pairs each required field with its option, so the first one missing in this order is the one
  // reported.
  for (auto [field, name] : {std::pair{&command.service, "--service"}, std::pair{&command.core_dir, "--core-dir"},
                             std::pair{&command.key_file, "--key-file"}}) {
    auto value = Required(*options, args[0], name);
    if (!value) return Unexpected(value.error());
    *field = *value;
  }
  command.core_dir = WithoutTrailingSeparators(command.core_dir);
  command.fresh = options->flags.contains("--fresh");
  command.users_account = Optional(*options, "--users");
  command.add_user_sid = Optional(*options, "--add-user");
  return command;
}

Expected<Command> ParseUnprovision(const std::vector<std::string>& args) {
  // --core-dir and --add-user are unknown options here, so provision's arguments cannot simply be
  // reused for removal.
  auto options = ReadOptions(args[0], args, {"--service", "--key-file", "--users"}, {"--rollback"});
  if (!options) return Unexpected(options.error());
  if (auto words = NoWords(*options, args[0]); !words) return Unexpected(words.error());
  UnprovisionCommand command;
  auto service = Required(*options, args[0], "--service");
  if (!service) return Unexpected(service.error());
  auto key_file = Required(*options, args[0], "--key-file");
  if (!key_file) return Unexpected(key_file.error());
  command.service = *service;
  command.key_file = *key_file;
  command.users_account = Optional(*options, "--users");
  command.rollback = options->flags.contains("--rollback");
  return command;
}

Expected<Command> ParseStopService(const std::vector<std::string>& args) {
  auto options = ReadOptions(args[0], args, {"--service"}, {});
  if (!options) return Unexpected(options.error());
  if (auto words = NoWords(*options, args[0]); !words) return Unexpected(words.error());
  auto service = Required(*options, args[0], "--service");
  if (!service) return Unexpected(service.error());
  return StopServiceCommand{*service};
}

Expected<Command> ParseRefuseWhileRunning(const std::vector<std::string>& args) {
  auto options = ReadOptions(args[0], args, {"--ui"}, {});
  if (!options) return Unexpected(options.error());
  RefuseWhileRunningCommand command;
  // An absent or empty level leaves the struct's default of 2.
  if (const std::string level = Optional(*options, "--ui"); !level.empty()) {
    const auto [end, error] = std::from_chars(level.data(), level.data() + level.size(), command.ui_level);
    // from_chars stops at the first character that does not fit, so the end is compared too: "5"
    // gives 5, while "5x" stops at the x and is refused. A number too large for int sets the
    // error.
    if (error != std::errc() || end != level.data() + level.size()) {
      return Unexpected("--ui of " + args[0] + " takes a number, not " + level);
    }
  }
  if (options->words.empty()) return Unexpected(args[0] + " needs the programs to look for");
  command.programs = options->words;
  return command;
}

Expected<Command> ParseMarkRunAsAdministrator(const std::vector<std::string>& args) {
  auto options = ReadOptions(args[0], args, {}, {});
  if (!options) return Unexpected(options.error());
  if (options->words.size() != 1) return Unexpected(args[0] + " takes one shortcut");
  return MarkRunAsAdministratorCommand{options->words.front()};
}

}  // namespace

Expected<Command> ParseCommandLine(const std::vector<std::string>& args) {
  // The parsers read args[0] without a check of their own and rely on this one.
  if (args.empty()) return Unexpected(std::string("no command given"));
  using Parser = Expected<Command> (*)(const std::vector<std::string>&);
  static const std::map<std::string, Parser> kCommands = {
      {"provision", ParseProvision},
      {"unprovision", ParseUnprovision},
      {"stop-service", ParseStopService},
      {"refuse-while-running", ParseRefuseWhileRunning},
      {"mark-run-as-administrator", ParseMarkRunAsAdministrator},
  };
  const auto found = kCommands.find(args[0]);
  if (found == kCommands.end()) return Unexpected("unknown command " + args[0]);
  // The list goes on with the command's name still in front, since the parsers quote it in their
  // errors.
  return found->second(args);
}

}  // namespace trembit::provision
