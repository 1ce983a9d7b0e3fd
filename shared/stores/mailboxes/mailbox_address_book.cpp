// CMailbox's address book "ab.xml": loading and indexing it, entries stored, renamed and
// deleted, and the conversions between entries and contact records (see mailbox.h).
#include <cstring>
#include <string>

#include "shared/storage/xml/xml_document.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/web/contacts/contact.h"

namespace {

// Keeps a mailbox's contacts as a tree of XML elements, with a map from lower-cased address to
// element beside it; both are filled from disk on first use. Lookups by address go through the
// map, while positions and counts walk the tree. The map holds raw pointers to nodes the tree
// owns, so whatever adds or removes an entry has to keep the two in step. The changing methods
// work on the tree in memory, and SaveAddressBook is what writes it out.
constexpr char kAddressBookRoot[] = "addresses";
constexpr char kEntryElement[] = "addr";

std::string IndexKey(const char* address) {
  std::string key(address != nullptr ? address : "");
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// A missing attribute reads as "", which lets callers build a std::string from the result; doing
// that from a null pointer is undefined.
const char* Attribute(const CXMLNode& entry, const char* name) {
  const char* value = entry.GetAttribute(name);
  return value != nullptr ? value : "";
}

void TrimInto(std::string text, CStr& out) {
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  // Text of nothing but blanks gives npos and becomes "". For " Ann", first is 1 and last is 3, so
  // substr(1, 3) gives "Ann". The temporary lives until the full expression ends, so its c_str()
  // is valid during the call.
  out.AssignCString(first == std::string::npos ? "" : text.substr(first, last - first + 1).c_str());
}

// Copies the value of the contact's field into the attribute. False when the contact has
// no such field; true, with nothing set, when its value is empty.
bool CopyContactField(CXMLNode& entry, const CContact& contact, const char* attribute, const char* code,
                      const char* type) {
  const CContactField* field = contact.FindField(code, type);
  if (field == nullptr) return false;
  if (field->value.GetLength() > 0) entry.SetAttribute(attribute, field->value.GetTextOrEmpty());
  return true;
}

}  // namespace

// An entry without an address stays out of the map and can be reached only by position. If two
// entries share an address, the one indexed later wins.
void CMailbox::IndexContact(CXMLNode* entry) {
  const char* address = entry->GetAttribute("email");
  if (address != nullptr && *address != 0) contactIndex[IndexKey(address)] = entry;
}

void CMailbox::LoadAddressBook() {
  // A loaded book is not read again. After a failed load addressBook stays null, so the next call
  // tries the file once more.
  if (addressBook) return;
  CXMLDocument document;
  std::string path = std::string(GetDirectory()) + kAddressBookFileName;
  if (document.Load(path.c_str()) != 0 || !document.root) return;
  addressBook = std::move(document.root);
  contactIndex.clear();
  for (CXMLNode* entry = addressBook->FindChild(kEntryElement); entry != nullptr; entry = entry->NextSibling()) {
    IndexContact(entry);
  }
}

// The mailbox keeps ownership. Null means that no file could be loaded and no entry has been put
// yet.
CXMLNode* CMailbox::GetAddressBook() {
  LoadAddressBook();
  return addressBook.get();
}

int32_t CMailbox::SaveAddressBook() {
  if (!addressBook) return 0;
  CXMLDocument document;
  // The document borrows the tree for the save and hands it back below. Only the owning pointer
  // moves, not the nodes, so the pointers in contactIndex stay valid.
  document.root = std::move(addressBook);
  std::string path = std::string(GetDirectory()) + kAddressBookFileName;
  document.Save(path.c_str());
  addressBook = std::move(document.root);
  return 0;
}

// The returned node belongs to the tree and must not be used after its entry has been replaced or
// deleted.
CXMLNode* CMailbox::FindContact(const char* address) {
  LoadAddressBook();
  if (address == nullptr) return nullptr;
  auto found = contactIndex.find(IndexKey(address));
  return found != contactIndex.end() ? found->second : nullptr;
}

// Positions start at 1. For n = 2 the loop takes one step, from the first child to its sibling; a
// position past the end runs into null and gives -1, with the caller's contact left as it was.
int32_t CMailbox::GetContactByIndex(int32_t n, std::unique_ptr<CContact>& contact) {
  LoadAddressBook();
  if (!addressBook || n < 1) return -1;
  CXMLNode* entry = addressBook->GetFirstChild();
  for (int32_t i = 1; entry != nullptr && i < n; i++) entry = entry->NextSibling();
  if (entry == nullptr) return -1;
  contact = std::make_unique<CContact>();
  return ContactToRecord(*entry, *contact);
}

int32_t CMailbox::GetContactByAddress(const char* address, std::unique_ptr<CContact>& contact) {
  CXMLNode* entry = FindContact(address);
  if (entry == nullptr) return -1;
  contact = std::make_unique<CContact>();
  return ContactToRecord(*entry, *contact);
}

// The full name is "first last" when both parts are stored, otherwise the "name" attribute. That
// name is split into parts only when no last name is stored; a single word such as "Madonna" is
// not split at all.
int32_t CMailbox::ContactToRecord(const CXMLNode& entry, CContact& contact) {
  contact.SetFieldText("EA", Attribute(entry, "email"), nullptr, "ea", 0);
  contact.SetFieldText("NICK", Attribute(entry, "name"), nullptr, "text", 0);
  CStr firstName(Attribute(entry, "firstname"));
  CStr lastName(Attribute(entry, "lastname"));
  std::string fullName = firstName.GetLength() > 0 && lastName.GetLength() > 0
                             ? std::string(firstName.GetTextOrEmpty()) + " " + lastName.GetTextOrEmpty()
                             : Attribute(entry, "name");
  // "Last, First" is tested before the split at a blank: the usual form has a blank
  // after its comma, and the blank split would make "Last," the first name.
  const size_t space = fullName.find(' ');
  const size_t comma = fullName.find(',');
  if (lastName.GetLength() == 0 && comma != std::string::npos) {
    // For "Lee, Ann" the comma is at 3: the rest, " Ann", is trimmed to "Ann", and the first three
    // characters give "Lee".
    TrimInto(fullName.substr(comma + 1), firstName);
    TrimInto(fullName.substr(0, comma), lastName);
  } else if (lastName.GetLength() == 0 && space != std::string::npos) {
    // The first blank decides: "Ann Mary Lee" gives "Ann" and "Mary Lee". A first name that was
    // stored on its own is kept.
    TrimInto(fullName.substr(space + 1), lastName);
    if (firstName.GetLength() == 0) TrimInto(fullName.substr(0, space), firstName);
  }
  contact.SetFieldText("FULL", fullName.c_str(), nullptr, "text", 0);
  contact.SetFieldText("FIRST", firstName.GetTextOrEmpty(), nullptr, "text", 0);
  contact.SetFieldText("LAST", lastName.GetTextOrEmpty(), nullptr, "text", 0);
  contact.SetFieldText("MID", Attribute(entry, "midname"), nullptr, "text", 0);
  contact.SetFieldText("JOB", Attribute(entry, "jobtitle"), nullptr, "text", 0);
  contact.SetFieldText("CO", Attribute(entry, "company"), nullptr, "text", 0);
  contact.SetFieldText("ADDRPHONE", Attribute(entry, "phonehome"), "Work", "text", 0);
  contact.SetFieldText("PHONEMOB", Attribute(entry, "phonemobile"), nullptr, "text", 0);
  contact.SetFieldText("ADDRFAX", Attribute(entry, "fax"), "Work", "text", 0);
  return 0;
}

// Builds a fresh entry and passes it to PutContact, which replaces an entry with the same address
// as a whole. Attributes of the old entry that the record does not supply are therefore lost, not
// merged.
int32_t CMailbox::AddContactFromRecord(const CContact& contact, bool notify) {
  auto entry = std::make_unique<CXMLNode>(kEntryElement, 0, 0);
  CXStr value;
  if (contact.GetDisplayName(value, false) && value.GetLength() > 0) entry->SetAttribute("name", value.GetTextOrEmpty());
  if (contact.GetPreferredEmail(value) && value.GetLength() > 0) entry->SetAttribute("email", value.GetTextOrEmpty());
  CopyContactField(*entry, contact, "phone", "ADDRPHONE", nullptr);
  CopyContactField(*entry, contact, "lastname", "LAST", nullptr);
  CopyContactField(*entry, contact, "firstname", "FIRST", nullptr);
  CopyContactField(*entry, contact, "midname", "MID", nullptr);
  CopyContactField(*entry, contact, "jobtitle", "JOB", nullptr);
  CopyContactField(*entry, contact, "company", "CO", nullptr);
  CopyContactField(*entry, contact, "phonehome", "ADDRPHONE", "Home");
  CopyContactField(*entry, contact, "phonemobile", "PHONEMOB", nullptr);
  CopyContactField(*entry, contact, "fax", "ADDRFAX", nullptr);
  return PutContact(std::move(entry), notify);
}

// Takes ownership of the entry. One with a known address, ignoring case, replaces the old entry
// and moves to the end, which shifts the positions GetContactByIndex uses.
int32_t CMailbox::PutContact(std::unique_ptr<CXMLNode> entry, bool notify) {
  LoadAddressBook();
  if (!entry) return 0;
  std::string address = entry->GetAttribute("email") != nullptr ? entry->GetAttribute("email") : "";
  // The entry is moved into the tree below, so this raw pointer is what remains for indexing it.
  CXMLNode* added = entry.get();
  if (!addressBook) {
    addressBook = std::make_unique<CXMLNode>(kAddressBookRoot, 0, 0);
    contactIndex.clear();
    addressBook->AppendChild(std::move(entry));
    if (address.empty()) return 0;
    IndexContact(added);
    if (notify) NotifyRoot(kContactAdded, kAddressBookEventKind, address.c_str());
    return 0;
  }
  CXMLNode* old = address.empty() ? nullptr : FindContact(address.c_str());
  // Until IndexContact overwrites the key, the map still points to the deleted node, so no lookup
  // may come between. Below, old serves only as a flag and is not dereferenced.
  if (old != nullptr) addressBook->DeleteChild(old);
  addressBook->AppendChild(std::move(entry));
  IndexContact(added);
  if (notify) NotifyRoot(old != nullptr ? kContactChanged : kContactAdded, kAddressBookEventKind, address.c_str());
  return 0;
}

// An unknown address creates an entry. For a known one, a null or empty name keeps the stored
// name, yet the change event is still sent.
int32_t CMailbox::SetContactName(const char* name, const char* address) {
  CXMLNode* entry = FindContact(address);
  if (entry != nullptr) {
    if (name != nullptr && *name != 0) entry->SetAttribute("name", name);
    NotifyRoot(kContactChanged, kAddressBookEventKind, address);
    return 0;
  }
  auto added = std::make_unique<CXMLNode>(kEntryElement, 0, 0);
  added->SetAttribute("name", name);
  added->SetAttribute("email", address);
  PutContact(std::move(added), true);
  NotifyRoot(kContactAdded, kAddressBookEventKind, address);
  return 0;
}

int32_t CMailbox::DeleteContact(const char* address, bool notify) {
  CXMLNode* entry = FindContact(address);
  if (entry == nullptr) return kMailboxNotFound;
  // The key is erased before the node goes, so the map is not left with a pointer to a deleted
  // entry.
  contactIndex.erase(IndexKey(address));
  addressBook->DeleteChild(entry);
  if (notify) NotifyRoot(kContactDeleted, kAddressBookEventKind, address);
  return 0;
}

int32_t CMailbox::DeleteAllContacts(bool notify) {
  LoadAddressBook();
  if (!addressBook) return kMailboxNotFound;
  // Takes the first child again each time, because a deleted node cannot lead to its sibling. The
  // empty root stays, so a second call returns 0 and not kMailboxNotFound.
  while (CXMLNode* entry = addressBook->GetFirstChild()) {
    // Copied because the attribute's text goes with the node, while the event is sent after the
    // deletion.
    std::string address = Attribute(*entry, "email");
    contactIndex.erase(IndexKey(address.c_str()));
    addressBook->DeleteChild(entry);
    if (notify) NotifyRoot(kContactDeleted, kAddressBookEventKind, address.c_str());
  }
  return 0;
}

// Walks the tree, since the map leaves out entries without an address and would give too low a
// number.
int32_t CMailbox::CountContacts() {
  LoadAddressBook();
  int32_t count = 0;
  for (CXMLNode* entry = addressBook ? addressBook->GetFirstChild() : nullptr; entry != nullptr;
       entry = entry->NextSibling()) {
    count++;
  }
  return count;
}
