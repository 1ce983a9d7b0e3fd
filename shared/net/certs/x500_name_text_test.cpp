// Tests of reading X.500 name strings: separators, quoting, CryptoAPI's keys and the
// malformed forms that must be refused.
#include "shared/net/certs/x500_name_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the parser by writing the fields it returns as one text, attribute=[value] for each, and
// comparing that with the expected text. The brackets make an empty value or a leftover blank
// visible, and the order of the fields counts too. Malformed names are only checked for being
// refused.
std::string Describe(const std::vector<CertNameField>& fields) {
  std::string text;
  for (const CertNameField& field : fields) text += field.attribute + "=[" + field.value + "]";
  return text;
}

TEST(X500NameTextTest, ReadsFieldsInOrder) {
  struct Case {
    const char* text;
    const char* fields;
  };
  const Case cases[] = {
      {"CN=mail.example.org,O=Example", "CN=[mail.example.org]O=[Example]"},
      {" CN = spaced name ; O=Semi ", "CN=[spaced name]O=[Semi]"},
      {"CN=\"Quoted, with comma\",O=\"say \"\"hi\"\"\"", "CN=[Quoted, with comma]O=[say \"hi\"]"},
      {"CN=x,O=", "CN=[x]O=[]"},
      {"S=Oslo,E=a@b.example,SERIALNUMBER=7,OID.2.5.4.11=Unit",
       "ST=[Oslo]emailAddress=[a@b.example]serialNumber=[7]2.5.4.11=[Unit]"},
  };
  for (const Case& c : cases) {
    std::vector<CertNameField> fields;
    ASSERT_TRUE(ParseX500NameText(c.text, &fields)) << c.text;
    EXPECT_EQ(Describe(fields), c.fields) << c.text;
  }
}

TEST(X500NameTextTest, RefusesMalformedNames) {
  // The empty string is refused because it yields no field; the last two fail on an unclosed quote
  // and on text behind a closed one.
  for (const char* text : {"", "CN", "=value", "CN=x,junk", "CN=\"open", "CN=\"a\"b"}) {
    std::vector<CertNameField> fields;
    EXPECT_FALSE(ParseX500NameText(text, &fields)) << text;
  }
  std::vector<CertNameField> fields;
  EXPECT_FALSE(ParseX500NameText(nullptr, &fields));
}

}  // namespace
