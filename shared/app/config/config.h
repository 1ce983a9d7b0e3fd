// CConfig: the configuration object through which every setting of both programs is
// read and written: a settings file (CIniFile) whose lookups are driven by the schema
// "<program>.cfgml" (a CXMLDocument whose root element is "configdescriptor").
//
// Interface:
//   typed reads  GetString, GetStringBuf, GetEncrypted, GetInt, GetLong, GetBool,
//                GetEnum, GetFlags, GetStringList, GetXStringList, GetPatternList,
//                GetDuration: each takes
//                the schema root, the setting name "<section uid>:<parameter uid>", an
//                out place, a section uid or null and the indexes a and b (-1, -1 for
//                plain settings; a, b counted from 0 for numbered families);
//   typed writes SetString, SetInt, SetList (same first arguments);
//   by section and key (no schema)  ReadString, ReadStringBuf, ReadInt, ReadLong,
//                ReadBool, ReadEncrypted, ReadEnumValue, ReadFlagsValue, ReadList,
//                WriteString, WriteStringBuf, WriteInt, WriteBool, WriteList,
//                WriteEncrypted, DeleteKey;
//   FormatKeyName(param, a, b, out)  the INI key of a setting;
//   files        ReadFile, Save, SaveBackup, TouchFile (virtual), Load.
// Results of the typed reads: 0 the value was found in the file, -1 the default was
// used, -2 the setting cannot be resolved (out left as it was unless said otherwise).
//
// Resolution (config_param.h): the section's "name" attribute is the INI section
// ("default", which reads the [Default] section, when no section matched); the key is
// the parameter's "name" attribute (else its "types" definition's), formatted with a
// (and b) when "numbered" ("subnumbered") is exactly "true". Defaults come from the
// "default" element or, for text, number and flag reads, from the setting that
// "defaultfrom" names.
//
// A settings file holds only values that differ from their defaults: a typed write of
// the value a read would give without the key deletes the key (for text types a value
// emptied against a non-empty default is kept as an empty value). Values are stored in
// the forms of config_value_text.h; protected values are the cipher's RSA text form,
// encrypted with the installation's key pair, quoted and escaped.
//
// Security: settings files hold administrator and import passwords in protected form
// only; a protected value that does not decrypt reads as the stored text (values set by
// hand). Schema-driven key names are formatted by a formatter that expands only "%d"
// style conversions with the given indexes, whatever else the name holds, and a
// "defaultfrom" chain is followed only a few steps, so a damaged schema can neither
// crash a read nor loop. A protected settings file (the encrypted-file header) is
// refused, not read as text.
//
// Concurrency: none inside; the application replaces its configuration as a whole under
// its own lock and components read it during Configure.
#ifndef SHARED_APP_CONFIG_CONFIG_H
#define SHARED_APP_CONFIG_CONFIG_H

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/app/config/config_param.h"
#include "shared/app/config/ini_file.h"

class CSZList;
class CXMLNode;
class CXSZList;
class CPatternList;
class CXStr;

// The INI section of settings that no schema section names.
inline constexpr char kConfigDefaultSection[] = "default";
// A "defaultfrom" chain longer than this is not followed further (a cycle in the schema).
inline constexpr int32_t kConfigMaxDefaultFromDepth = 8;

inline constexpr uint32_t kConfigFileMode = 0600;
// The settings that are stored only in the protected form and shown only masked: the
// administrator's password, the SMTP server's own logins ("name:password" items) and the
// download proxy's password. A program whose schema lacks one of them has nothing to
// protect there.
inline constexpr char kAdministratorPasswordSetting[] = "administrator:password";
inline constexpr char kSMTPAuthenticationUsersSetting[] = "smtpserver:authenticationusers";
// The downloader's account passwords: a numbered family, protected at every index below
// kConfigProtectedFamilyScan.
inline constexpr char kPOP3AccountPasswordSetting[] = "pop3reader:account:password";
inline constexpr char kIMAPPushPasswordSetting[] = "imappush:account:imappassword";
inline constexpr int32_t kConfigProtectedFamilyScan = 1024;
inline constexpr char kProxyPasswordSetting[] = "proxy:proxypass";
inline constexpr const char* kProtectedSettings[] = {kAdministratorPasswordSetting,
                                                     kSMTPAuthenticationUsersSetting,
                                                     kPOP3AccountPasswordSetting,
                                                     kProxyPasswordSetting,
                                                     kIMAPPushPasswordSetting};
// What a protected setting shows instead of its value.
inline constexpr char kMaskedSetting[] = "********";

// Replaces a protected value (the installation key pair's RSA text form, quotes already
// removed) by its plain text; false (value unchanged) when it does not decrypt to a
// non-empty text.
bool DecryptProtectedValue(CStr& value);

class CConfig : public CIniFile {
 public:
  CConfig();
  // An empty configuration that Load (without a path: ReadFile) and Save use path for.
  explicit CConfig(const char* path);
  ~CConfig() override;

  // --- Files --------------------------------------------------------------------------
  // -3 when the file does not exist; -5 (not read) when it begins with the
  // encrypted-file header; else CIniFile::ReadFile.
  int32_t ReadFile() override;
  int32_t Save(const char* path) override;
  // Saves to path, or, when it is null or empty, to the file's own path + ".backup".
  virtual int32_t SaveBackup(const char* path);
  // Rewrites the file's first byte in place so that its modification time changes: 0,
  // or -3 when the file cannot be touched.
  virtual int32_t TouchFile();

  // --- Typed reads ------------------------------------------------------------------------
  int32_t GetString(CXMLNode* root, const char* name, CStr& out, const char* sectionUid,
                    int32_t a, int32_t b);
  int32_t GetStringBuf(CXMLNode* root, const char* name, CXStr& out, const char* sectionUid,
                       int32_t a, int32_t b);
  // As GetString, then decrypted; a value that does not decrypt to a non-empty text reads
  // as the stored text. A missing name: out empty and -2.
  int32_t GetEncrypted(CXMLNode* root, const char* name, CStr& out, const char* sectionUid,
                       int32_t a, int32_t b);
  // Without a default element or defaultfrom the default is the value out holds when
  // the call is made (or 0 when keepPresetIntDefault is off).
  int32_t GetInt(CXMLNode* root, const char* name, int32_t& out, const char* sectionUid,
                 int32_t a, int32_t b);
  int32_t GetLong(CXMLNode* root, const char* name, long& out, const char* sectionUid,
                  int32_t a, int32_t b);
  // out 0 or 1.
  int32_t GetBool(CXMLNode* root, const char* name, int32_t& out, const char* sectionUid,
                  int32_t a, int32_t b);
  // The position of the value among the "allowed" words (0 when it is not one); -2
  // without an "allowed" element.
  int32_t GetEnum(CXMLNode* root, const char* name, int32_t& out, const char* sectionUid,
                  int32_t a, int32_t b);
  // The bit set of the value's words among the "allowed" words (word i: bit i+1; "All"
  // 0xFFFFFF, "None" 0); -2 without an "allowed" element.
  int32_t GetFlags(CXMLNode* root, const char* name, int32_t& out, const char* sectionUid,
                   int32_t a, int32_t b);
  // out becomes a new list, or null for an empty text or an unknown setting.
  int32_t GetStringList(CXMLNode* root, const char* name, std::unique_ptr<CSZList>& out,
                        const char* sectionUid, int32_t a, int32_t b);
  int32_t GetXStringList(CXMLNode* root, const char* name, std::unique_ptr<CXSZList>& out,
                         const char* sectionUid, int32_t a, int32_t b);
  // GetStringList's entries in a new case-insensitive pattern list; out is cleared first
  // and stays null for an empty list.
  int32_t GetPatternList(CXMLNode* root, const char* name, std::unique_ptr<CPatternList>& out,
                         const char* sectionUid, int32_t a, int32_t b);
  // Seconds of GetString's text (ParseDuration).
  int32_t GetDuration(CXMLNode* root, const char* name, int32_t& out, const char* sectionUid,
                      int32_t a, int32_t b);

  // --- Typed writes ---------------------------------------------------------------------
  // 0 when written; -2 when the key was deleted (the value is its default) or the
  // setting cannot be resolved or written.
  int32_t SetString(CXMLNode* root, const char* name, const char* value,
                    const char* sectionUid, int32_t a, int32_t b);
  // "%d" of the value, deleted when it is the default: 0; -2 when it cannot be resolved.
  int32_t SetInt(CXMLNode* root, const char* name, int32_t value, const char* sectionUid,
                 int32_t a, int32_t b);
  // The entries in their quoted stored form, deleted when that equals the default: 0;
  // -2 when the setting cannot be resolved.
  int32_t SetList(CXMLNode* root, const char* name, const CSZList& list,
                  const char* sectionUid, int32_t a, int32_t b);

  // --- Reads and writes by INI section and key --------------------------------------
  int32_t ReadString(const char* section, const char* lineKey, CStr& out,
                     const char* defaultText);
  int32_t ReadStringBuf(const char* section, const char* lineKey, CXStr& out,
                        const char* defaultText);
  int32_t ReadInt(const char* section, const char* lineKey, int32_t& out,
                  int32_t defaultValue);
  int32_t ReadLong(const char* section, const char* lineKey, long& out, long defaultValue);
  int32_t ReadBool(const char* section, const char* lineKey, int32_t& out,
                   int32_t defaultValue);
  // The stored text, unquoted and decrypted (the stored text when it does not decrypt).
  int32_t ReadEncrypted(const char* section, const char* lineKey, CStr& out,
                        const char* defaultText);
  // Not found: defaultValue and -1; found: the word's position (0 when not a word) or
  // the flag bit set, and 0.
  int32_t ReadEnumValue(const char* section, const char* lineKey, int32_t& out,
                        int32_t count, const char* const* words, int32_t defaultValue);
  int32_t ReadFlagsValue(const char* section, const char* lineKey, int32_t& out,
                         int32_t count, const char* const* words, int32_t defaultValue);
  // Only when the key was found: out becomes the list of its entries (null for an empty
  // text). -2 for a null section name.
  int32_t ReadList(const char* section, const char* lineKey, std::unique_ptr<CSZList>& out);
  int32_t WriteString(const char* section, const char* lineKey, const char* value);
  int32_t WriteStringBuf(const char* section, const char* lineKey, const CXStr& value);
  int32_t WriteInt(const char* section, const char* lineKey, int32_t value);
  int32_t WriteBool(const char* section, const char* lineKey, int32_t value);
  // Entries joined with ',' as they are.
  int32_t WriteList(const char* section, const char* lineKey, const CSZList& list);
  // Encrypts the text with the installation's key pair and stores the quoted RSA text
  // form; a null or empty text stores the key without value. -3 (nothing stored) when
  // the text cannot be encrypted.
  int32_t WriteEncrypted(const char* section, const char* lineKey, const char* value);

  // Protected settings named through the schema (the administrator password):
  // ProtectSetting rewrites a value stored in plain text in the protected form (1 when
  // it did, else 0); MaskSetting replaces a stored non-empty value by kMaskedSetting, for
  // showing the settings (1 when it did); KeepMaskedSetting, on settings that came back
  // from such a showing, puts the value stored in current in place of the mask (1 when
  // it did).
  int32_t ProtectSetting(CXMLNode* root, const char* name);
  int32_t MaskSetting(CXMLNode* root, const char* name);
  int32_t KeepMaskedSetting(CXMLNode* root, const char* name, CConfig& current);
  using CIniFile::DeleteKey;

  // --- Keys ---------------------------------------------------------------------------
  // out receives the INI key of the setting (empty when it has none: no name, or a
  // numbered name without "%d" or "%ld"); answers whether there is one.
  static bool FormatKeyName(const CConfigParam& param, int32_t a, int32_t b, CStr& out);

  // Off in the archive index service, whose integer settings without a default read 0;
  // on (the mail server), they keep the value the caller preset.
  bool keepPresetIntDefault = true;

 private:
  // Runs apply(section, key) on the setting's key, or on each index's key of a numbered
  // family; 1 when any call answered true.
  int32_t ForEachProtectedKey(CXMLNode* root, const char* name,
                              const std::function<bool(const char*, const char*)>& apply);
  // One request's resolved setting: its schema description, INI section and key.
  struct Setting {
    Setting(CXMLNode* root, const char* name, const char* sectionUid, int32_t a, int32_t b);
    const char* Section() const { return section.GetTextOrEmpty(); }
    const char* Key() const { return key.GetTextOrEmpty(); }
    CConfigParam param;
    CStr section;
    CStr key;  // empty when the setting has no key
  };

  int32_t GetStringAt(CXMLNode* root, const char* name, CStr& out, const char* sectionUid,
                      int32_t a, int32_t b, int32_t depth);
  int32_t GetNumberAt(CXMLNode* root, const char* name, int32_t kind, long& out,
                      long startDefault, const char* sectionUid, int32_t a, int32_t b,
                      int32_t depth);
  // The default text of a text read: the default element, or the defaultfrom setting.
  void TextDefault(const CConfigParam& param, CStr& out, int32_t a, int32_t b, int32_t depth);
  // What a read of the setting gives when its key is missing from its own section.
  void AbsentValue(const Setting& setting, const CStr& ownDefault, CStr& out);
  // Writes the stored text, or deletes the key (every line with it) when the value
  // equals what a read would give without it. 0 written, 1 deleted, -2 refused.
  int32_t StoreOrDelete(const Setting& setting, const char* value, const CStr& stored,
                        const CStr& absentValue, bool textType);
};

#endif  // SHARED_APP_CONFIG_CONFIG_H
