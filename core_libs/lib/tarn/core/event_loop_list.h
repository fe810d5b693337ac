#pragma once

// Intrusive doubly linked list for the event loop. The loop's lists must not
// allocate while it runs (interrupt handlers append to the waiting list), so
// the links live inside the listed objects. The list is circular around a
// sentinel; an unlisted node has both links null.

#include <stddef.h>

#include <tarn/core/check.h>

struct TarnEventLoopListLinks {
    TarnEventLoopListLinks* next;
    TarnEventLoopListLinks* prev;
};

// `Offset` is offsetof(T, links member); T must be standard-layout.
template <typename T, size_t Offset>
class TarnEventLoopList {
public:
    TarnEventLoopList() {
        head_.next = &head_;
        head_.prev = &head_;
    }
    TarnEventLoopList(const TarnEventLoopList&) = delete;
    TarnEventLoopList& operator=(const TarnEventLoopList&) = delete;

    bool empty() const { return head_.next == &head_; }

    static bool is_linked(const T* node) { return links(node)->next != nullptr; }

    T* front() { return empty() ? nullptr : owner(head_.next); }

    T* back() { return empty() ? nullptr : owner(head_.prev); }

    // The node before `node`, or null at the head.
    T* prev(T* node) {
        TarnEventLoopListLinks* link = links(node)->prev;
        return link == &head_ ? nullptr : owner(link);
    }

    void push_back(T* node) { link_after(head_.prev, links(node)); }

    // Inserts `node` after `position`, or at the head when `position` is null.
    void insert_after(T* position, T* node) { link_after(position ? links(position) : &head_, links(node)); }

    void remove(T* node) {
        TarnEventLoopListLinks* link = links(node);
        tarn_assert(link->next && link->prev);
        link->prev->next = link->next;
        link->next->prev = link->prev;
        link->next = nullptr;
        link->prev = nullptr;
    }

    T* pop_front() {
        T* node = front();
        if(node) remove(node);
        return node;
    }

private:
    static TarnEventLoopListLinks* links(const T* node) {
        return reinterpret_cast<TarnEventLoopListLinks*>(reinterpret_cast<char*>(const_cast<T*>(node)) + Offset);
    }

    static T* owner(TarnEventLoopListLinks* link) {
        return reinterpret_cast<T*>(reinterpret_cast<char*>(link) - Offset);
    }

    static void link_after(TarnEventLoopListLinks* position, TarnEventLoopListLinks* link) {
        tarn_assert(link->next == nullptr && link->prev == nullptr);
        link->prev = position;
        link->next = position->next;
        position->next->prev = link;
        position->next = link;
    }

    TarnEventLoopListLinks head_;
};
