// CLinked<T> and CLinkedList<T>: an intrusive doubly linked list.
//
// Interface: items derive publicly from CLinked<T>, which holds next and previous
// (pointing at the items, not at the links). CLinkedList<T> keeps head and tail and
// offers AddHead, AddTail, InsertAfterHead, Remove, Contains, RemoveAll and DeleteAll.
// There is no iterator: walk from head along next (or from tail along previous); take
// the next pointer before removing the current item.
//
// Invariants: an item is in at most one list through its link; an item in no list has
// null next and previous; head has no previous, tail has no next.
//
// Ownership: the list owns its items. DeleteAll and the destructor delete them through
// their virtual destructors; Remove and RemoveAll hand them back to the caller. The
// link's destructor does not unlink, so an item must be removed from its list before
// it is deleted by anyone else.
//
// The Add operations only recognise an item that is already the head or the tail; an
// item elsewhere in a list must be removed before it is added again.
#ifndef SHARED_BASE_LISTS_LINKED_LIST_H
#define SHARED_BASE_LISTS_LINKED_LIST_H

template <class T>
class CLinked {
 public:
  CLinked() = default;
  virtual ~CLinked() = default;
  CLinked(const CLinked&) = delete;
  CLinked& operator=(const CLinked&) = delete;

  // Joins the neighbours to each other and clears this link. A list's head and tail
  // are not updated here; CLinkedList::Remove does that first.
  void Unlink() {
    if (previous != nullptr) {
      LinkOf(previous)->next = next;
    }
    if (next != nullptr) {
      LinkOf(next)->previous = previous;
    }
    next = nullptr;
    previous = nullptr;
  }

  T* next = nullptr;
  T* previous = nullptr;

 protected:
  static CLinked* LinkOf(T* item) { return item; }
};

template <class T>
class CLinkedList {
 public:
  CLinkedList() = default;
  virtual ~CLinkedList() { DeleteAll(); }
  CLinkedList(const CLinkedList&) = delete;
  CLinkedList& operator=(const CLinkedList&) = delete;

  void AddHead(T* item) {
    if (IsEndOrNull(item)) {
      return;
    }
    LinkOf(item)->previous = nullptr;
    LinkOf(item)->next = head;
    if (head != nullptr) {
      LinkOf(head)->previous = item;
    } else {
      tail = item;
    }
    head = item;
  }

  // Answers the item.
  T* AddTail(T* item) {
    if (IsEndOrNull(item)) {
      return item;
    }
    LinkOf(item)->next = nullptr;
    LinkOf(item)->previous = tail;
    if (tail != nullptr) {
      LinkOf(tail)->next = item;
    } else {
      head = item;
    }
    tail = item;
    return item;
  }

  // Puts the item right behind the head (on an empty list: as AddHead).
  void InsertAfterHead(T* item) {
    if (IsEndOrNull(item)) {
      return;
    }
    if (head == nullptr) {
      AddHead(item);
      return;
    }
    T* follower = LinkOf(head)->next;
    LinkOf(item)->previous = head;
    LinkOf(item)->next = follower;
    if (follower != nullptr) {
      LinkOf(follower)->previous = item;
    } else {
      tail = item;
    }
    LinkOf(head)->next = item;
  }

  // Takes the item out of the list without deleting it; 0 for a null item, else 1.
  int Remove(T* item) {
    if (item == nullptr) {
      return 0;
    }
    if (item == head) {
      head = LinkOf(item)->next;
    }
    if (item == tail) {
      tail = LinkOf(item)->previous;
    }
    LinkOf(item)->Unlink();
    return 1;
  }

  bool Contains(const T* item, bool fromTail = false) const {
    for (T* walk = fromTail ? tail : head; walk != nullptr;
         walk = fromTail ? LinkOf(walk)->previous : LinkOf(walk)->next) {
      if (walk == item) {
        return true;
      }
    }
    return false;
  }

  // Unlinks every item without deleting it.
  void RemoveAll() {
    T* walk = head;
    while (walk != nullptr) {
      T* following = LinkOf(walk)->next;
      LinkOf(walk)->next = nullptr;
      LinkOf(walk)->previous = nullptr;
      walk = following;
    }
    head = nullptr;
    tail = nullptr;
  }

  // Deletes every item, the head last.
  void DeleteAll() {
    if (head == nullptr) {
      return;
    }
    T* walk = LinkOf(head)->next;
    while (walk != nullptr) {
      T* following = LinkOf(walk)->next;
      delete walk;
      walk = following;
    }
    delete head;
    head = nullptr;
    tail = nullptr;
  }

  T* head = nullptr;
  T* tail = nullptr;

 private:
  static CLinked<T>* LinkOf(T* item) { return item; }
  bool IsEndOrNull(const T* item) const {
    return item == nullptr || item == head || item == tail;
  }
};

#endif  // SHARED_BASE_LISTS_LINKED_LIST_H
