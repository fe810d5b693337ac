// The OS layer for host builds, on std::thread. Synchronisation objects are never freed and their
// handles are read and written atomically: the draw thread of a previous library instance may
// still be returning from its last signal when lv_init runs again (a stray signal to the new
// instance is harmless: the library re-checks its state after every wake-up).
#include "lv_test_util.h"

#include <lvgl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Sync {
    std::mutex m;
    std::condition_variable cv;
    bool pending = false;
};

// Every object stays reachable, and is never destroyed, until the process ends (see the note at
// the top; a draw thread may still be leaving its last signal while the process exits).
auto* g_syncs = new std::vector<std::unique_ptr<Sync>>();
auto* g_mutexes = new std::vector<std::unique_ptr<std::mutex>>();
auto* g_registry_lock = new std::mutex();

template <typename T>
T* keep(std::vector<std::unique_ptr<T>>* list) {
    std::lock_guard<std::mutex> lock(*g_registry_lock);
    list->push_back(std::make_unique<T>());
    return list->back().get();
}

std::atomic<int> g_threads_created{0};
std::atomic<int> g_last_prio{-1};
std::string g_last_name;

} // namespace

int lv_test_os_threads_created() {
    return g_threads_created.load();
}
int lv_test_os_last_thread_prio() {
    return g_last_prio.load();
}
const char* lv_test_os_last_thread_name() {
    return g_last_name.c_str();
}

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio, void (*callback)(void*),
    size_t stack_size, void* user_data) {
    (void)stack_size;
    g_threads_created++;
    g_last_prio = prio;
    g_last_name = name ? name : "";
    std::thread t(callback, user_data);
    t.detach();
    thread->impl = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t*) {
    return LV_RESULT_INVALID;
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    mutex->impl = keep(g_mutexes);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    static_cast<std::mutex*>(mutex->impl)->lock();
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    return lv_mutex_lock(mutex);
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    static_cast<std::mutex*>(mutex->impl)->unlock();
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_delete(lv_mutex_t*) {
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    __atomic_store_n(&sync->impl, static_cast<void*>(keep(g_syncs)), __ATOMIC_RELEASE);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    Sync* s = static_cast<Sync*>(__atomic_load_n(&sync->impl, __ATOMIC_ACQUIRE));
    std::unique_lock<std::mutex> lock(s->m);
    s->cv.wait(lock, [s] { return s->pending; });
    s->pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    Sync* s = static_cast<Sync*>(__atomic_load_n(&sync->impl, __ATOMIC_ACQUIRE));
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->pending = true;
    }
    s->cv.notify_one();
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync) {
    return lv_thread_sync_signal(sync);
}
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}

} // extern "C"
