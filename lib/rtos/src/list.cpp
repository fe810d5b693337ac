/*
 * Doubly linked lists with an owner pointer per item: the ready, delayed and
 * suspended lists of the scheduler and the waiting lists of every object.
 */
#include "kernel_private.h"

namespace rtos {

void list_init(List& list) {
    list.head = nullptr;
    list.tail = nullptr;
    list.count = 0;
}

void list_item_init(ListItem& item, void* owner) {
    item.value = 0;
    item.next = nullptr;
    item.prev = nullptr;
    item.owner = owner;
    item.container = nullptr;
}

void list_push_back(List& list, ListItem& item) {
    configASSERT(item.container == nullptr);
    item.next = nullptr;
    item.prev = list.tail;
    if(list.tail != nullptr) {
        list.tail->next = &item;
    } else {
        list.head = &item;
    }
    list.tail = &item;
    item.container = &list;
    list.count++;
}

void list_insert_sorted(List& list, ListItem& item) {
    configASSERT(item.container == nullptr);
    /* Walk from the back: most insertions (later wake-ups, lower priorities)
     * land near the end, and stopping at the first smaller-or-equal value
     * keeps equal values in arrival order. */
    ListItem* after = list.tail;
    while(after != nullptr && after->value > item.value) {
        after = after->prev;
    }
    item.prev = after;
    if(after != nullptr) {
        item.next = after->next;
        after->next = &item;
    } else {
        item.next = list.head;
        list.head = &item;
    }
    if(item.next != nullptr) {
        item.next->prev = &item;
    } else {
        list.tail = &item;
    }
    item.container = &list;
    list.count++;
}

void list_remove(ListItem& item) {
    List* list = item.container;
    configASSERT(list != nullptr);
    if(item.prev != nullptr) {
        item.prev->next = item.next;
    } else {
        list->head = item.next;
    }
    if(item.next != nullptr) {
        item.next->prev = item.prev;
    } else {
        list->tail = item.prev;
    }
    item.next = nullptr;
    item.prev = nullptr;
    item.container = nullptr;
    list->count--;
}

} // namespace rtos
