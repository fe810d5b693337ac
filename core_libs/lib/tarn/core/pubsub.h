#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A synchronous broadcast hub: `publish` calls every subscriber, newest first,
// in the publisher's thread before it returns. The hub's (non-recursive) mutex
// is held meanwhile, so a callback must not subscribe, unsubscribe or publish
// on the same hub, and should only post a message or set a flag.
// Thread context only.

typedef struct TarnPubSub TarnPubSub;
typedef struct TarnPubSubSubscription TarnPubSubSubscription;

typedef void (*TarnPubSubCallback)(const void* message, void* context);

TarnPubSub* tarn_pubsub_alloc(void);

// The hub must have no subscriptions left.
void tarn_pubsub_free(TarnPubSub* pubsub);

// Returns the token that unsubscribes; the hub owns the subscription.
TarnPubSubSubscription* tarn_pubsub_subscribe(TarnPubSub* pubsub, TarnPubSubCallback callback, void* callback_context);

void tarn_pubsub_unsubscribe(TarnPubSub* pubsub, TarnPubSubSubscription* pubsub_subscription);

void tarn_pubsub_publish(TarnPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
