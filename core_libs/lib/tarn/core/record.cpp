#include <tarn/core/record.h>

#include <stdint.h>
#include <string.h>

#include <unordered_map>

#include <tarn/core/check.h>
#include <tarn/core/event_flag.h>
#include <tarn/core/kernel.h>
#include <tarn/core/mutex.h>

namespace {

struct TarnRecordData {
    TarnEventFlag* flags;
    void* data;
    size_t holders_count;
};

struct NameHash {
    size_t operator()(const char* name) const {
        // FNV-1a: short names, no need for anything stronger.
        uint32_t hash = 2166136261u;
        for(const char* c = name; *c; ++c) {
            hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
        }
        return hash;
    }
};

struct NameEqual {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

// Keys are the callers' pointers: record names are string literals.
typedef std::unordered_map<const char*, TarnRecordData, NameHash, NameEqual> TarnRecordMap;

struct TarnRecord {
    TarnMutex* mutex;
    TarnRecordMap records;
};

// Set by tarn_record_init at every boot; the previous boot's registry went
// with its heap.
TarnRecord* tarn_record = nullptr;

// Guards only the map; nobody waits for a record while holding it.
class RegistryLock {
public:
    explicit RegistryLock(const char* name) {
        tarn_check(tarn_record);
        tarn_check(name);
        tarn_check(tarn_mutex_acquire(tarn_record->mutex, TarnWaitForever) == TarnStatusOk);
    }
    ~RegistryLock() { tarn_check(tarn_mutex_release(tarn_record->mutex) == TarnStatusOk); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

// Entries are only removed by a successful destroy, which requires that no
// one holds (or waits for) the record, so a returned entry stays valid for
// its holder.
TarnRecordData* get_or_create(const char* name) {
    auto found = tarn_record->records.find(name);
    if(found == tarn_record->records.end()) {
        found = tarn_record->records.emplace(name, TarnRecordData{tarn_event_flag_alloc(), nullptr, 0}).first;
    }
    return &found->second;
}

TarnRecordData* find(const char* name) {
    auto found = tarn_record->records.find(name);
    return found == tarn_record->records.end() ? nullptr : &found->second;
}

} // namespace

void tarn_record_init(void) {
    tarn_record = new TarnRecord{};
    tarn_record->mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
}

void tarn_record_create(const char* name, void* data) {
    RegistryLock lock(name);
    // Openers take a null handle for "not yet created".
    tarn_check(data);
    TarnRecordData* entry = get_or_create(name);
    tarn_check(entry->data == nullptr);
    entry->data = data;
    tarn_event_flag_set(entry->flags, TARN_RECORD_FLAG_READY);
}

bool tarn_record_destroy(const char* name) {
    RegistryLock lock(name);
    TarnRecordData* entry = find(name);
    tarn_check(entry && entry->data);
    if(entry->holders_count) {
        return false;
    }
    tarn_event_flag_free(entry->flags);
    tarn_record->records.erase(name);
    return true;
}

bool tarn_record_exists(const char* name) {
    RegistryLock lock(name);
    const TarnRecordData* entry = find(name);
    return entry && entry->data;
}

void* tarn_record_open(const char* name) {
    TarnRecordData* entry;
    {
        RegistryLock lock(name);
        entry = get_or_create(name);
        entry->holders_count++;
    }
    // The ready bit is never cleared, so every later open returns at once.
    const uint32_t flags =
        tarn_event_flag_wait(entry->flags, TARN_RECORD_FLAG_READY, TarnFlagWaitAny | TarnFlagNoClear, TarnWaitForever);
    tarn_check(flags == TARN_RECORD_FLAG_READY);
    return entry->data;
}

void tarn_record_close(const char* name) {
    RegistryLock lock(name);
    TarnRecordData* entry = find(name);
    tarn_check(entry);
    // More closes than opens would hide a missing open elsewhere.
    tarn_check(entry->holders_count > 0);
    entry->holders_count--;
}
