/*
 * Turns the command line into RunSettings and the process-wide settings through one shared
 * OptionScanner that GetCommandLineOption advances letter by letter, so each scan must begin with
 * ResetCommandLineScanner. ParseCommandLine scans twice: first only for -i, so the ini file is
 * read before the options override it, then applying each letter through ApplyOption.
 * ApplyPositionals then takes what follows optionScanner.index. HidePasswordArguments makes a
 * silent third scan over the real argv and overwrites -p values in place.
 */
#include "app/options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/ini_file.h"
#include "app/logging/settings.h"
#include "archive/blob_types.h"
#include "platform/numeric.h"

// Starts at argv[1], outside any group, with '-' as the switch character and error lines on.
OptionScanner optionScanner = {1, nullptr, nullptr, '-', true};

namespace {

// Clears the group and argument but leaves index where the options ended, which ParseCommandLine
// takes as the first positional argument.
int EndOfOptions() {
  optionScanner.group = nullptr;
  optionScanner.argument = nullptr;
  return -1;
}

// The caller has already stepped past the faulty letter, so the next call goes on from there.
int OptionError() {
  errno = EINVAL;
  if (optionScanner.reportErrors) {
    std::fprintf(stderr, "%s: %s\n", "get command line option", std::strerror(errno));
  }
  return '?';
}

// Refuses a value that does not fit its field, as a usage error: cutting a
// file or server name would make the run act on something else. `what`
// names the option or the positional argument; `limit` is the longest value.
int32_t ValueTooLong(const std::string& what, std::size_t limit) {
  std::fprintf(stderr, "command line %s: value longer than %zu characters\n", what.c_str(), limit);
  return PrintUsage();
}

// A false from SetSettingsText is reported as a too-long value of "option -<letter>", with N-1 as
// the limit.
template <std::size_t N>
int32_t StoreOption(int letter, char (&field)[N], const char* value) {
  if (SetSettingsText(field, value)) return 0;
  return ValueTooLong(std::string("option -") + static_cast<char>(letter), N - 1);
}

// Acts on one option of the second scan: 0, or -1 after a usage error.
int32_t ApplyOption(int letter, const char* argument, RunSettings& settings) {
  switch (letter) {
    case 'a':
      // An empty -a value stands for the target "Write".
      return StoreOption(letter, settings.lookupTarget, *argument != '\0' ? argument : "Write");
    case 'b': return StoreOption(letter, settings.blobFile, argument);
    case 'c':  // a document list: the name behind an '@'
      // The '@' takes one byte of the field and the terminator another, hence a limit of the
      // field's size minus 2.
      if (SetSettingsText(settings.blobFile, "@" + std::string(argument))) return 0;
      return ValueTooLong("option -c", sizeof settings.blobFile - 2);
    case 'd': settings.dFlag = 1; return 0;
    case 'e': settings.typeFromExtension = 1; return 0;
    case 'f': return StoreOption(letter, settings.ftsFile, argument);
    case 'g': return StoreOption(letter, settings.source, argument);
    case 'H': return StoreOption(letter, settings.relayUrl, argument);
    case 'i':  // taken by the first scan
      return 0;
    case 'j': return StoreOption(letter, settings.sid, argument);
    case 'k': settings.sessionKey = Strtoul32(argument); return 0;
    case 'l': logFileName = argument; return 0;
    case 'm': {  // N or N:M
      const char* colon = std::strchr(argument, ':');
      settings.docNumber = Atoi32(argument);
      // docNumber is read from the whole argument; a colon gives docCount from the text after it,
      // and without one docCount is 1.
      settings.docCount = colon != nullptr ? Atoi32(colon + 1) : 1;
      return 0;
    }
    case 'n': handleMode = 1; return 0;
    case 'o': settings.port = static_cast<uint32_t>(Atoi32(argument)); return 0;
    case 'p': return StoreOption(letter, settings.password, argument);
    case 'q': settings.logoffOnly = 1; return 0;
    case 'r':
      // -r takes the words left and right, the sixth positional argument rotate_left and
      // rotate_right, both with the present rotation as the last argument.
      settings.rotation = RotationFromWord(argument, "left", "right", settings.rotation);
      return 0;
    case 's': return StoreOption(letter, settings.serverName, argument);
    case 't': return StoreOption(letter, settings.tagFile, argument);
    case 'u': return StoreOption(letter, settings.userName, argument);
    case 'v': validateOnly = 1; return 0;
    case 'w': settings.keyOnly = 1; return 0;
    case 'x': retryCount = 1; return 0;
    case 'y': return StoreOption(letter, settings.blobTypeName, argument);
    case 'z': debugLevel = Atoi32(argument); return 0;
    default: return PrintUsage();
  }
}

template <std::size_t N>
int32_t StorePositional(int position, const char* name, char (&field)[N], const char* value) {
  if (SetSettingsText(field, value)) return 0;
  return ValueTooLong("argument " + std::to_string(position) + " (" + name + ")", N - 1);
}

// Server name, port, tag file, BLOB file, BLOB type, rotation word; each
// overrides what the options and the ini file set; more are ignored.
int32_t ApplyPositionals(int count, const char* const args[], RunSettings& settings) {
  // Positions are applied in order and a too-long value returns at once: with an overlong server
  // name the port and later positions are not applied.
  if (count > 0 && StorePositional(1, "server name", settings.serverName, args[0]) != 0) return -1;
  if (count > 1) settings.port = static_cast<uint32_t>(Atoi32(args[1]));
  if (count > 2 && StorePositional(3, "tag file", settings.tagFile, args[2]) != 0) return -1;
  if (count > 3 && StorePositional(4, "BLOB file", settings.blobFile, args[3]) != 0) return -1;
  if (count > 4) {
    if (StorePositional(5, "BLOB type", settings.blobTypeName, args[4]) != 0) return -1;
    // Only here is the type number set from a name; -y stores the name alone.
    settings.blobType = static_cast<int32_t>(BLOBTypeFromName(args[4]));
  }
  if (count > 5) {
    settings.rotation = RotationFromWord(args[5], "rotate_left", "rotate_right", settings.rotation);
  }
  return 0;
}

}  // namespace

// switchChar and reportErrors are kept, so a caller's silenced error lines last across the reset.
void ResetCommandLineScanner() {
  optionScanner.index = 1;
  optionScanner.group = nullptr;
  optionScanner.argument = nullptr;
}

int GetCommandLineOption(int argc, const char* const argv[], const char* options) {
  OptionScanner& s = optionScanner;
  s.argument = nullptr;
  if (s.index >= argc) return EndOfOptions();
  if (s.group == nullptr) {
    const char* arg = argv[s.index];
    // A null entry or one not starting with '-' ends the options without being consumed, so it
    // becomes the first positional argument.
    if (arg == nullptr || arg[0] != s.switchChar) return EndOfOptions();
    if (arg[1] == s.switchChar) {
      ++s.index;
      return EndOfOptions();
    }
    // A lone "-", or '-' followed by whitespace, ends the options unconsumed.
    if (arg[1] == '\0' || std::isspace(static_cast<unsigned char>(arg[1]))) return EndOfOptions();
    s.group = arg + 1;
  }

  const char letter = *s.group;
  if (letter == '\0') {  // after a faulty letter that ended its argument
    ++s.index;
    return EndOfOptions();
  }
  ++s.group;
  // ':' marks arguments in the option string, so it is refused as a letter instead of being found
  // there by strchr.
  const char* letterEntry = letter == ':' ? nullptr : std::strchr(options, letter);
  if (letterEntry == nullptr) return OptionError();

  // A letter without a following ':' takes no argument; index advances only when its group ends,
  // so "-nv" yields 'n' and then 'v' from one argument.
  if (letterEntry[1] != ':') {
    if (*s.group == '\0') {
      ++s.index;
      s.group = nullptr;
    }
    return static_cast<unsigned char>(letter);
  }
  // A letter that takes an argument always ends its group: "-o3001" gives "3001", and "-o -5"
  // takes "-5" as the next argument.
  ++s.index;
  const char* rest = s.group;
  s.group = nullptr;
  if (*rest != '\0') {
    s.argument = rest;
  } else if (s.index < argc) {
    s.argument = argv[s.index++];
  } else {
    return OptionError();
  }
  return static_cast<unsigned char>(letter);
}

int32_t PrintUsage() {
  static const char* const kPieces[] = {
      "usage: sorvenel\n",
      "\t[-s server name]\n",
      "\t[-o port]\n",
      "\t[-u user name]\n",
      "\t[-p password]\n",
      "\t[-r rotate direction]\n",
      "\t[-y BLOB type]\n",
      "\t[-b BLOB file name]\n",
      "\t[-i ini file name]\n",
      "\t[-n]\n",
      "\t[-t tag filename\n]",
      "\t\n",
      "\tIf a tag filename is specified and -n is used then the\n",
      "\tBLOB filename is a BLOB Handle. If no tag filename is\n",
      "\tgiven then the BLOB is entered into the system, and its\n",
      "\tBLOB handle is returned.\n\n",
  };
  for (const char* piece : kPieces) std::fputs(piece, stderr);
  return -1;
}

int32_t ParseCommandLine(int argc, const char* const argv[], RunSettings& settings) {
  settings.blobType = 1;
  const char* iniFileName = kDefaultIniFileName;

  // The ini file must be read before the options are applied, so that they
  // override it, and its name is an option: hence two scans.
  ResetCommandLineScanner();
  for (int letter; (letter = GetCommandLineOption(argc, argv, kOptionString)) != -1;) {
    // Only -i matters in this scan, and the last -i given wins.
    if (letter == 'i') iniFileName = optionScanner.argument;
  }
  ReadIniDefaults(settings, iniFileName);

  ResetCommandLineScanner();
  for (int letter; (letter = GetCommandLineOption(argc, argv, kOptionString)) != -1;) {
    if (ApplyOption(letter, optionScanner.argument, settings) != 0) return -1;
  }
  // index now points past the options, and past "--" when that ended them.
  const int first = optionScanner.index;
  return first < argc ? ApplyPositionals(argc - first, argv + first, settings) : 0;
}

void HidePasswordArguments(int argc, char* argv[]) {
  // Error lines are turned off so this scan writes nothing, and restored at the end.
  const bool reportErrors = optionScanner.reportErrors;
  optionScanner.reportErrors = false;
  ResetCommandLineScanner();
  for (int letter; (letter = GetCommandLineOption(argc, argv, kOptionString)) != -1;) {
    const char* value = optionScanner.argument;
    if (letter != 'p' || value == nullptr) continue;
    // The value lies in one of the arguments: the rest of "-psecret", or
    // the whole argument after "-p".
    for (int i = 1; i < argc; ++i) {
      const std::size_t length = std::strlen(argv[i]);
      // The argument that holds the value's pointer is overwritten from the value's offset on, so
      // "-psecret" becomes "-pxxxxxx".
      if (value >= argv[i] && value < argv[i] + length) {
        std::memset(argv[i] + (value - argv[i]), 'x', std::strlen(value));
        break;
      }
    }
  }
  // The scanner is left reset so the scans of ParseCommandLine start again from argv[1].
  ResetCommandLineScanner();
  optionScanner.reportErrors = reportErrors;
}
