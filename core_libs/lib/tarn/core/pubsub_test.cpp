// Publish/subscribe hubs on a booted simulated system: order of delivery,
// unsubscription, the publisher's thread, misuse.
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Strings;

struct Subscriber {
    const char* name;
    Strings* seen;
};

// Records the subscriber, the message and the thread it was called in.
void on_message(const void* message, void* context) {
    Subscriber* subscriber = static_cast<Subscriber*>(context);
    sim::HostAllocScope host;
    subscriber->seen->push_back(std::string(subscriber->name) + ":" + static_cast<const char*>(message) + ":" +
                                tarn_thread_get_name(tarn_thread_get_current_id()));
}

struct Publication {
    TarnPubSub* hub;
    const char* message;
};

TEST(PubSub, NewestSubscriberFirstInThePublishersThread) {
    Strings seen;
    auto result = corvid::testing::run([&] {
        TarnPubSub* hub = tarn_pubsub_alloc();
        Subscriber a{"a", &seen};
        Subscriber b{"b", &seen};
        Subscriber c{"c", &seen};
        TarnPubSubSubscription* token_a = tarn_pubsub_subscribe(hub, on_message, &a);
        TarnPubSubSubscription* token_b = tarn_pubsub_subscribe(hub, on_message, &b);
        TarnPubSubSubscription* token_c = tarn_pubsub_subscribe(hub, on_message, &c);
        tarn_pubsub_publish(hub, (void*)"1");

        tarn_pubsub_unsubscribe(hub, token_b);
        Publication publication{hub, "2"};
        TarnThread* publisher = tarn_thread_alloc_ex(
            "Publisher", 2048,
            [](void* context) -> int32_t {
                Publication* publication = static_cast<Publication*>(context);
                tarn_pubsub_publish(publication->hub, (void*)publication->message);
                return 0;
            },
            &publication);
        tarn_thread_start(publisher);
        tarn_thread_join(publisher);
        tarn_thread_free(publisher);

        tarn_pubsub_unsubscribe(hub, token_c);
        tarn_pubsub_unsubscribe(hub, token_a);
        // Nobody left: publishing reaches no one.
        tarn_pubsub_publish(hub, (void*)"3");
        tarn_pubsub_free(hub);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(seen, (Strings{"c:1:Test", "b:1:Test", "a:1:Test", "c:2:Publisher", "a:2:Publisher"}));
}

void ignore(const void*, void*) {}

// A callback that calls back into the hub that is calling it.
struct Reentry {
    TarnPubSub* hub;
    TarnPubSubSubscription* token;
};

void unsubscribe_itself(const void*, void* context) {
    Reentry* reentry = static_cast<Reentry*>(context);
    tarn_pubsub_unsubscribe(reentry->hub, reentry->token);
}

void subscribe_another(const void*, void* context) {
    tarn_pubsub_subscribe(static_cast<Reentry*>(context)->hub, ignore, nullptr);
}

void publish_again(const void* message, void* context) {
    tarn_pubsub_publish(static_cast<Reentry*>(context)->hub, const_cast<void*>(message));
}

void publish_with_reentry(TarnPubSubCallback callback) {
    static Reentry reentry;
    reentry.hub = tarn_pubsub_alloc();
    reentry.token = tarn_pubsub_subscribe(reentry.hub, callback, &reentry);
    tarn_pubsub_publish(reentry.hub, (void*)"x");
}

TEST(PubSub, MisuseIsFatal) {
    struct Case {
        const char* name;
        const char* message;
        std::function<void()> body;
    };
    const std::vector<Case> cases = {
        {"unsubscribe a token twice", "tarn_check failed",
            [] {
                TarnPubSub* hub = tarn_pubsub_alloc();
                TarnPubSubSubscription* token = tarn_pubsub_subscribe(hub, ignore, nullptr);
                tarn_pubsub_unsubscribe(hub, token);
                tarn_pubsub_unsubscribe(hub, token);
            }},
        {"token of another hub", "tarn_check failed",
            [] {
                TarnPubSub* hub = tarn_pubsub_alloc();
                TarnPubSub* other = tarn_pubsub_alloc();
                tarn_pubsub_subscribe(hub, ignore, nullptr);
                tarn_pubsub_unsubscribe(other, tarn_pubsub_subscribe(hub, ignore, nullptr));
            }},
        {"null callback", "tarn_check failed", [] { tarn_pubsub_subscribe(tarn_pubsub_alloc(), nullptr, nullptr); }},
        {"null hub", "tarn_check failed", [] { tarn_pubsub_publish(nullptr, (void*)"x"); }},
        {"null token", "tarn_assert failed", [] { tarn_pubsub_unsubscribe(tarn_pubsub_alloc(), nullptr); }},
        {"free a hub with subscribers", "tarn_check failed",
            [] {
                TarnPubSub* hub = tarn_pubsub_alloc();
                tarn_pubsub_subscribe(hub, ignore, nullptr);
                tarn_pubsub_free(hub);
            }},
        // The hub's lock is held around the callbacks: re-entering it from one
        // is a crash report, not a silent hang.
        {"callback unsubscribes itself", "tarn_check failed", [] { publish_with_reentry(unsubscribe_itself); }},
        {"callback subscribes", "tarn_check failed", [] { publish_with_reentry(subscribe_another); }},
        {"callback publishes", "tarn_check failed", [] { publish_with_reentry(publish_again); }},
    };
    for(const Case& c : cases) {
        auto result = corvid::testing::run(c.body);
        EXPECT_FALSE(result.finished) << c.name;
        ASSERT_TRUE(result.crash.has_value()) << c.name << result.console;
        EXPECT_EQ(result.crash->message, c.message) << c.name;
    }
}

} // namespace
