// CCalDayList: a doubly linked list of integers (day numbers), as the recurrence iterator
// collects the days of a year.
//
// Interface:
//   Unshift / Push add at the head / tail; Shift / Pop remove there (0 when empty);
//   InsertOrdered(value, compare) before the first element not smaller (compare answers
//     <0, 0, >0 as strcmp does), so equal values keep their order of arrival;
//   InsertAfter / InsertBefore(element, value); Remove(element) -> its value;
//   Find(predicate) / FindNext(predicate): the first (next) element for which the
//     predicate answers true, remembered as the current one; null when none;
//   Clear, Count, Head, Next(element), Value(element), Apply(function) in list order.
// The list owns its elements; an element pointer stays valid until it is removed.
#ifndef SHARED_BASE_CALENDAR_CAL_DAY_LIST_H
#define SHARED_BASE_CALENDAR_CAL_DAY_LIST_H

#include <cstdint>
#include <functional>

class CCalDayList {
 public:
  struct Element {
    int32_t value = 0;
    Element* previous = nullptr;
    Element* next = nullptr;
  };

  CCalDayList() = default;
  CCalDayList(const CCalDayList&) = delete;
  CCalDayList& operator=(const CCalDayList&) = delete;
  ~CCalDayList() { Clear(); }

  void Unshift(int32_t value) { InsertBefore(head, value); }
  void Push(int32_t value) { InsertAfter(tail, value); }
  int32_t Shift() { return head != nullptr ? Remove(head) : 0; }
  int32_t Pop() { return tail != nullptr ? Remove(tail) : 0; }
  Element* InsertOrdered(int32_t value, const std::function<int32_t(int32_t, int32_t)>& compare);
  // A null element stands for the list's far end: after null is at the head, before null
  // at the tail.
  Element* InsertAfter(Element* element, int32_t value);
  Element* InsertBefore(Element* element, int32_t value);
  int32_t Remove(Element* element);
  Element* Find(const std::function<bool(int32_t)>& predicate);
  Element* FindNext(const std::function<bool(int32_t)>& predicate);
  void Clear();
  int32_t Count() const { return count; }
  Element* Head() const { return head; }
  static Element* Next(const Element* element) { return element->next; }
  static int32_t Value(const Element* element) { return element->value; }
  void Apply(const std::function<void(int32_t)>& function) const;

 private:
  Element* head = nullptr;
  Element* tail = nullptr;
  Element* current = nullptr;  // the last element Find or FindNext answered
  int32_t count = 0;
};

#endif  // SHARED_BASE_CALENDAR_CAL_DAY_LIST_H
