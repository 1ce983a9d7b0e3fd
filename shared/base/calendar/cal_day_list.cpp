// CCalDayList: the linked list of day numbers.
#include "shared/base/calendar/cal_day_list.h"

// Funnels changes to a doubly linked list through two methods, so that both ends stay in step.
// Insertions end in InsertAfter and removals, Clear's included, in Remove, where head, tail and
// count are adjusted together. Find and FindNext share current as their place in a search. The
// ordered insert settles both ends first, so its loop needs no null check: the value then lies
// between head and tail, and the tail stops it.
CCalDayList::Element* CCalDayList::InsertOrdered(
    int32_t value, const std::function<int32_t(int32_t, int32_t)>& compare) {
  if (head == nullptr || compare(value, head->value) <= 0) return InsertBefore(head, value);
  if (compare(value, tail->value) >= 0) return InsertAfter(tail, value);
  Element* element = head;
  while (compare(element->value, value) < 0) element = element->next;
  return InsertBefore(element, value);
}

CCalDayList::Element* CCalDayList::InsertAfter(Element* element, int32_t value) {
  Element* added = new Element;
  added->value = value;
  added->previous = element;
  added->next = element != nullptr ? element->next : head;
  if (added->next != nullptr) added->next->previous = added; else tail = added;
  if (element != nullptr) element->next = added; else head = added;
  ++count;
  return added;
}

CCalDayList::Element* CCalDayList::InsertBefore(Element* element, int32_t value) {
  // The head has no previous element, so inserting before it passes null on, which InsertAfter
  // takes as the head.
  return InsertAfter(element != nullptr ? element->previous : tail, value);
}

int32_t CCalDayList::Remove(Element* element) {
  if (element->previous != nullptr) element->previous->next = element->next;
  else head = element->next;
  if (element->next != nullptr) element->next->previous = element->previous;
  else tail = element->previous;
  // FindNext would otherwise read the deleted element's next; after this it answers null until
  // Find matches again.
  if (current == element) current = nullptr;
  const int32_t value = element->value;
  delete element;
  --count;
  return value;
}

CCalDayList::Element* CCalDayList::Find(const std::function<bool(int32_t)>& predicate) {
  current = nullptr;
  for (Element* element = head; element != nullptr; element = element->next) {
    if (predicate(element->value)) return current = element;
  }
  return nullptr;
}

CCalDayList::Element* CCalDayList::FindNext(const std::function<bool(int32_t)>& predicate) {
  if (current == nullptr) return nullptr;
  for (Element* element = current->next; element != nullptr; element = element->next) {
    if (predicate(element->value)) return current = element;
  }
  return current = nullptr;
}

void CCalDayList::Clear() {
  while (head != nullptr) Remove(head);
}

void CCalDayList::Apply(const std::function<void(int32_t)>& function) const {
  for (const Element* element = head; element != nullptr; element = element->next) {
    // The next pointer is read after the call, so function must not remove the element it was
    // called for.
    function(element->value);
  }
}
