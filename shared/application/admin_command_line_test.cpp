// The admin client's options as the command line gives them (the program runs are in
// testing/admin_command_checks.h).
#include "shared/application/admin_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/base/lists/sz_list.h"

namespace {

// Checks the parsing of options, the splitting of host and port, the name of the password variable
// and the masking of parameters, without a running endpoint. Parse puts a program path in front of
// the words, so the first word of a case is argument 1, the only place where an action is
// accepted. The option cases are compared as strings through Value and Expected, which share one
// mark for an absent option.
AdminCommandOptions Parse(const std::vector<const char*>& words) {
  CSZList arguments;
  arguments.Add("/opt/prog/brindlowtarlen");
  for (const char* word : words) arguments.Add(word);
  AdminCommandOptions options;
  ParseAdminCommandOptions(arguments, options);
  return options;
}

// The mark keeps an option that was not given apart from one given with an empty value.
std::string Value(bool has, const CStr& text) {
  return has ? std::string(text.GetTextOrEmpty()) : std::string("<none>");
}
std::string Expected(const char* text) { return text != nullptr ? text : "<none>"; }

TEST(AdminCommandOptions, TakesGluedOrNextValuesAndTheFirstOfEach) {
  struct Case {
    std::vector<const char*> words;
    const char* action;  // null: none
    const char* password;
    const char* host;
    const char* params;
  };
  // The cases pair glued with separate values and cover a value missing at the end. In the one
  // with two "-host" words after "-params", the first is consumed as the value of "-params", so
  // "a" is the first host and "b" is ignored.
  const Case cases[] = {
      {{"-actionGETSTATUS", "-passwordx", "-host10.0.0.1:23000", "-paramsa=1&b=2"},
       "GETSTATUS", "x", "10.0.0.1:23000", "a=1&b=2"},
      {{"-ACTION", "stop", "-password", "-starts-with-dash", "-host", "h"}, "stop",
       "-starts-with-dash", "h", nullptr},
      // A value that looks like another option is still the value; the first one counts.
      {{"-action", "GETLOG", "-params", "-host", "-host", "a", "-host", "b"}, "GETLOG", nullptr,
       "a", "-host"},
      {{"-action"}, nullptr, nullptr, nullptr, nullptr},
      {{"-action", "-password", "p"}, nullptr, "p", nullptr, nullptr},
      {{"-action", "GETSTATUS", "-password"}, "GETSTATUS", nullptr, nullptr, nullptr},
      // Only argument 1 is the action.
      {{"-stop", "-actionSTOP", "-passwordq"}, nullptr, "q", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const AdminCommandOptions options = Parse(c.words);
    const std::string name = c.words[0];
    EXPECT_EQ(Value(options.hasAction, options.action), Expected(c.action)) << name;
    EXPECT_EQ(Value(options.hasPassword, options.password), Expected(c.password)) << name;
    EXPECT_EQ(Value(options.hasHost, options.host), Expected(c.host)) << name;
    EXPECT_EQ(Value(options.hasParams, options.params), Expected(c.params)) << name;
  }
}

TEST(AdminCommandOptions, SplitsTheHostAndItsPort) {
  struct Case {
    const char* text;
    const char* host;
    int32_t port;
  };
  // Port 0 stands for a port that was written but is unusable, -1 for none written; the two must
  // stay distinct, because only -1 lets the configured port stand.
  const Case cases[] = {
      {"127.0.0.1:23000", "127.0.0.1", 23000}, {"mail.example", "mail.example", -1},
      {"h:", "h", 0}, {"h:abc", "h", 0}, {"h:70000", "h", 0}, {"h:12x", "h", 0},
      {":8080", "", 8080},
  };
  for (const Case& c : cases) {
    CStr host;
    // No case expects 99, so a path that left the port unwritten would fail the comparison.
    int32_t port = 99;
    SplitAdminHost(c.text, host, &port);
    EXPECT_STREQ(host.GetTextOrEmpty(), c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  CStr variable;
  AdminPasswordVariable("kovra-2.exe", variable);
  EXPECT_STREQ(variable.GetTextOrEmpty(), "KOVRA_2_EXE_ADMIN_PASSWORD");
}

}  // namespace

TEST(AdminCommandOptions, PasswordParamsAreMaskedForTheLog) {
  // The third case guards against masking too much: "pp" and "up" only contain the secret name,
  // and the bare "p" carries no value.
  const std::pair<const char*, const char*> cases[] = {
      {"&u=ann&p=Secret-1", "&u=ann&p=********"},
      {"&P=x&password=y&AdminPass=z", "&P=********&password=********&AdminPass=********"},
      {"&pp=1&p&up=2&src=ldap", "&pp=1&p&up=2&src=ldap"},
      {"", ""},
  };
  for (const auto& [params, shown] : cases) {
    CStr out;
    MaskAdminParams(params, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), shown) << params;
  }
}
