// Writing and reading the service's systemd unit (see systemd_unit_file.h).
#include "shared/platform/systemd_unit_file.h"

#include "shared/platform/text_lines.h"

namespace {

// A path systemd takes as written: absolute, one line, no blanks at either end (the unit
// parser trims them), and none of the quotes and backslashes systemd refuses in the name
// of a program.
bool IsWritablePath(const std::string& path) {
  return !path.empty() && path[0] == '/' && !HasControlByte(path) && path.back() != ' ' &&
         path.find_first_of("\"'\\") == std::string::npos;
}

// '%' starts a specifier everywhere in a unit.
std::string EscapeSpecifiers(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// ExecStart's first word in double quotes (it may hold blanks), with "%%" for the
// specifier sign. systemd expands no variables in the program's name, so '$' stays.
std::string QuoteCommand(const std::string& path) {
  return "\"" + EscapeSpecifiers(path) + "\"";
}

// A display name on one line: control bytes become blanks, and a trailing backslash
// (which would join the next line) or blank is dropped.
std::string CleanDescription(const std::string& text) {
  std::string out = OneLine(text);
  while (!out.empty() && (out.back() == '\\' || out.back() == ' ')) out.pop_back();
  return EscapeSpecifiers(out);
}

std::string UnescapeDoubled(const std::string& text, char sign) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == sign && i + 1 < text.size() && text[i + 1] == sign) ++i;
  }
  return out;
}

// The first word of an ExecStart line as QuoteCommand wrote it (or unquoted).
bool ParseCommand(const std::string& value, std::string* path) {
  if (value.empty()) return false;
  std::string word;
  if (value[0] == '"') {
    size_t close = value.find('"', 1);
    if (close == std::string::npos) return false;
    word = value.substr(1, close - 1);
  } else {
    word = value.substr(0, value.find(' '));
  }
  *path = UnescapeDoubled(word, '%');
  return !path->empty();
}

}  // namespace

bool BuildSystemdUnit(const ServiceDefinition& definition, std::string* text) {
  if (!IsWritablePath(definition.programPath) || !IsWritablePath(definition.workingFolder)) {
    return false;
  }
  std::string description = CleanDescription(definition.displayName);
  if (description.empty()) description = EscapeSpecifiers(definition.name);
  *text = "# Installed by \"" + EscapeSpecifiers(definition.name) +
          " -install\"; the next install rewrites this file.\n"
          "[Unit]\n"
          "Description=" + description + "\n"
          "After=network-online.target\n"
          "Wants=network-online.target\n"
          "\n"
          "[Service]\n"
          "Type=notify\n"
          "NotifyAccess=main\n"
          "ExecStart=" + QuoteCommand(definition.programPath) + "\n"
          "WorkingDirectory=" + EscapeSpecifiers(definition.workingFolder) + "\n"
          "Restart=on-failure\n"
          "RestartSec=5\n"
          // The mail ports (25, 465) lie below 1024; the capability lets a service that
          // runs without root bind them.
          "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
          "\n"
          "[Install]\n"
          "WantedBy=multi-user.target\n";
  return true;
}

bool ParseSystemdUnit(const std::string& text, ServiceConfiguration* configuration) {
  bool haveProgram = false;
  bool haveFolder = false;
  ForEachTextLine(text, [&](std::string_view line) {
    if (line.substr(0, 10) == "ExecStart=") {
      haveProgram = ParseCommand(std::string(line.substr(10)), &configuration->programPath);
    } else if (line.substr(0, 17) == "WorkingDirectory=") {
      configuration->workingFolder = UnescapeDoubled(std::string(line.substr(17)), '%');
      haveFolder = !configuration->workingFolder.empty();
    }
    return true;
  });
  return haveProgram && haveFolder;
}
