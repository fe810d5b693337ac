#include <tarn/core/pubsub.h>

#include <list>

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/mutex.h>
#include <tarn/core/thread.h>

struct TarnPubSubSubscription {
    TarnPubSubCallback callback;
    void* callback_context;
};

struct TarnPubSub {
    // List nodes never move, so an element's address serves as its token.
    std::list<TarnPubSubSubscription> items;
    TarnMutex* mutex;
};

namespace {

class HubLock {
public:
    explicit HubLock(TarnPubSub* pubsub) : mutex_(pubsub->mutex) {
        // The lock is held around the callbacks: a callback that calls back into its
        // hub would wait on itself for ever.
        TarnThreadId owner = tarn_mutex_get_owner(mutex_);
        tarn_check(owner == nullptr || owner != tarn_thread_get_current_id());
        tarn_check(tarn_mutex_acquire(mutex_, TarnWaitForever) == TarnStatusOk);
    }
    ~HubLock() { tarn_check(tarn_mutex_release(mutex_) == TarnStatusOk); }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

private:
    TarnMutex* mutex_;
};

} // namespace

TarnPubSub* tarn_pubsub_alloc(void) {
    TarnPubSub* pubsub = new TarnPubSub{};
    pubsub->mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
    return pubsub;
}

void tarn_pubsub_free(TarnPubSub* pubsub) {
    tarn_check(pubsub);
    tarn_check(pubsub->items.empty());
    tarn_mutex_free(pubsub->mutex);
    delete pubsub;
}

TarnPubSubSubscription* tarn_pubsub_subscribe(TarnPubSub* pubsub, TarnPubSubCallback callback, void* callback_context) {
    tarn_check(pubsub);
    tarn_check(callback);
    HubLock lock(pubsub);
    pubsub->items.push_front({callback, callback_context});
    return &pubsub->items.front();
}

void tarn_pubsub_unsubscribe(TarnPubSub* pubsub, TarnPubSubSubscription* pubsub_subscription) {
    tarn_assert(pubsub);
    tarn_assert(pubsub_subscription);
    HubLock lock(pubsub);
    for(auto it = pubsub->items.begin(); it != pubsub->items.end(); ++it) {
        if(&*it == pubsub_subscription) {
            pubsub->items.erase(it);
            return;
        }
    }
    tarn_check(false);
}

void tarn_pubsub_publish(TarnPubSub* pubsub, void* message) {
    tarn_check(pubsub);
    tarn_check(message);
    HubLock lock(pubsub);
    for(const TarnPubSubSubscription& subscription : pubsub->items) {
        subscription.callback(message, subscription.callback_context);
    }
}
