// The graphics library's threads, mutexes and thread synchronisation on the core runtime.
#include "lv_tarn.h"

#include <lvgl.h>
#include <tarn/tarn.h>

namespace {

// Thread flag a waiting thread sleeps on (thread flags live in task-notification value 1).
constexpr uint32_t kSyncFlag = 1U << 0;

// The library's five priorities, lowest first.
constexpr TarnThreadPriority lv_prio_map[] = {
    TarnThreadPriorityLowest,
    TarnThreadPriorityLow,
    TarnThreadPriorityNormal,
    TarnThreadPriorityHigh,
    TarnThreadPriorityHighest,
};

int32_t lv_thread_tarn_callback(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

} // namespace

extern "C" lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
    void (*callback)(void*), size_t stack_size, void* user_data) {
    tarn_assert(thread);
    tarn_assert(callback);
    tarn_check(static_cast<size_t>(prio) < COUNT_OF(lv_prio_map));
    thread->callback = callback;
    thread->user_data = user_data;
    thread->tarn_thread =
        tarn_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), lv_thread_tarn_callback, thread);
    tarn_thread_set_priority(thread->tarn_thread, lv_prio_map[prio]);
    tarn_thread_start(thread->tarn_thread);
    return LV_RESULT_OK;
}

// Library threads live as long as the system; nothing may take one away from under it.
extern "C" lv_result_t lv_thread_delete(lv_thread_t* thread) {
    tarn_assert(thread);
    tarn_crash("TarnOsal: Cannot delete threads");
}

extern "C" lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    tarn_assert(mutex);
    mutex->tarn_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    tarn_assert(mutex);
    return tarn_mutex_acquire(mutex->tarn_mutex, TarnWaitForever) == TarnStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

extern "C" lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    tarn_assert(mutex);
    return tarn_mutex_release(mutex->tarn_mutex) == TarnStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

extern "C" lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    tarn_assert(sync);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    tarn_assert(sync);
    // Checking for a pending signal and recording the waiter is one step for the signallers,
    // so a signal either finds the waiter or leaves the pending mark, never neither.
    TARN_CRITICAL_ENTER();
    const bool pending = sync->sync_pending;
    sync->sync_pending = false;
    if(!pending) sync->sync_thread = tarn_thread_get_current_id();
    TARN_CRITICAL_EXIT();
    if(pending) return LV_RESULT_OK;
    const uint32_t flags = tarn_thread_flags_wait(kSyncFlag, TarnFlagWaitAny, TarnWaitForever);
    return (flags & TarnFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    tarn_assert(sync);
    TARN_CRITICAL_ENTER();
    TarnThreadId waiter = sync->sync_thread;
    sync->sync_thread = nullptr;
    if(waiter == nullptr) sync->sync_pending = true;
    TARN_CRITICAL_EXIT();
    if(waiter != nullptr) tarn_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    tarn_assert(sync);
    return LV_RESULT_OK;
}
