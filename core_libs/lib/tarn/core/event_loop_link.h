/**
 * @file event_loop_link.h
 * The seam between the synchronisation objects and the event loop: every
 * subscribable object embeds a link, and a contract tells the loop how to read
 * the object's level. The objects call tarn_event_loop_link_notify after each
 * state change; the event loop implements it.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A subscription's event word: one direction plus optional flags. */
typedef enum {
    TarnEventLoopEventIn = 0x00000001U,  /**< something to read / can be taken */
    TarnEventLoopEventOut = 0x00000002U, /**< room to write / can be given */
    TarnEventLoopEventMask = 0x00000003U,

    TarnEventLoopEventFlagEdge = 0x00000004U, /**< once per notification, not while the level holds */
    TarnEventLoopEventFlagOnce = 0x00000008U, /**< unsubscribe after the first call */
    TarnEventLoopEventFlagMask = 0xFFFFFFFCU,

    TarnEventLoopEventReserved = 0xFFFFFFFFU,
} TarnEventLoopEvent;

/** Untyped object pointer (a queue, semaphore, stream buffer, ...). */
typedef void TarnEventLoopObject;

typedef struct TarnEventLoopItem TarnEventLoopItem;

/** Embedded in each subscribable object; the item subscribed to each direction. */
typedef struct {
    TarnEventLoopItem* item_in;
    TarnEventLoopItem* item_out;
} TarnEventLoopLink;

typedef TarnEventLoopLink* (*TarnEventLoopContractGetLink)(TarnEventLoopObject* object);
typedef bool (*TarnEventLoopContractGetLevel)(TarnEventLoopObject* object, TarnEventLoopEvent event);

/** One constant per object kind. */
typedef struct {
    const TarnEventLoopContractGetLink get_link;
    const TarnEventLoopContractGetLevel get_level;
} TarnEventLoopContract;

extern const TarnEventLoopContract tarn_message_queue_event_loop_contract;
extern const TarnEventLoopContract tarn_semaphore_event_loop_contract;
extern const TarnEventLoopContract tarn_stream_buffer_event_loop_contract;

/** Tell the loop subscribed to `event`'s direction (if any) that the object changed. ISR safe. */
void tarn_event_loop_link_notify(TarnEventLoopLink* link, TarnEventLoopEvent event);

#ifdef __cplusplus
}
#endif
