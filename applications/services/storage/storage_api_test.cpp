// The client side of the storage service against a scripted service thread: what
// each call sends, how reads and writes are cut into chunks, how an open waits for
// a close, and the helpers built on the path requests.

#include "storage_test_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// One request as the fake service saw it. Which fields are filled depends on the command, and the
// rest keep the defaults shown. tick is the simulated tick at the moment the service took the
// message off the queue.
struct Request {
    StorageCommand command = 0;
    uint16_t bytes = 0;
    const void* buffer = nullptr;
    const char* path = nullptr;
    TarnThreadId thread_id = nullptr;
    uint32_t tick = 0;
};

// Answers a storage's queue the way the test script says, and remembers every
// request. The script runs on the service thread inside the simulated system.
struct FakeService {
    Storage* storage = nullptr;
    // The service thread appends here and the test body reads it only after run() has returned, so
    // the two never touch it at the same time.
    std::vector<Request> requests;
    // Optional. When it is empty the request is still recorded and unlocked, and return_data is
    // left as the caller set it.
    std::function<void(StorageMessage&)> answer;
};

// Serves requests until the queue get reports a failure. For each message it records the command's
// fields, lets the script fill in the answer, and only then releases message.lock. The caller
// blocks in the API on that lock, so the answer must be written before the unlock or the caller
// would read return_data too early.
int32_t fake_service_thread(void* context) {
    FakeService* service = static_cast<FakeService*>(context);
    StorageMessage message;
    while(tarn_message_queue_get(service->storage->message_queue, &message, TarnWaitForever) == TarnStatusOk) {
        Request request;
        request.command = message.command;
        request.tick = tarn_get_tick();
        SAData* data = message.data;
        // Only these six commands have fields copied. Any other command, such as a file or
        // directory close, is recorded by its command and tick alone.
        switch(message.command) {
        case StorageCommandFileRead:
            request.bytes = data->fread.bytes_to_read;
            request.buffer = data->fread.buff;
            break;
        case StorageCommandFileWrite:
            request.bytes = data->fwrite.bytes_to_write;
            request.buffer = data->fwrite.buff;
            break;
        case StorageCommandFileOpen:
            request.path = data->fopen.path;
            request.thread_id = data->fopen.thread_id;
            break;
        case StorageCommandCommonStat:
            request.path = data->cstat.path;
            request.thread_id = data->cstat.thread_id;
            break;
        case StorageCommandCommonRemove:
        case StorageCommandCommonMkDir:
            request.path = data->path.path;
            request.thread_id = data->path.thread_id;
            break;
        default:
            break;
        }
        {
            // The push_back may grow the vector, so it runs inside a sim::HostAllocScope, like
            // every change to host containers in these tests.
            sim::HostAllocScope host;
            service->requests.push_back(request);
        }
        if(service->answer) service->answer(message);
        // The unlock comes last, for every command, even when no script is set or the script
        // ignored the message.
        api_lock_unlock(message.lock);
    }
    return 0;
}

// A bare Storage record served by the fake: no back end, no card.
Storage* start_fake_service(FakeService* service) {
    // calloc zeroes the record, so every field except the queue and pubsub set below is zero or
    // null.
    Storage* storage = static_cast<Storage*>(calloc(1, sizeof(Storage)));
    storage->message_queue = tarn_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    storage->pubsub = tarn_pubsub_alloc();
    service->storage = storage;
    // The thread gets the FakeService as its context and serves this storage's queue from now on.
    TarnThread* thread = tarn_thread_alloc_ex("FakeStorage", 4096, fake_service_thread, service);
    tarn_thread_start(thread);
    return storage;
}

// Keeps the order in which the requests arrived and skips every command other than the one asked
// for.
std::vector<uint16_t> sizes_of(const std::vector<Request>& requests, StorageCommand command) {
    std::vector<uint16_t> sizes;
    for(const auto& request : requests) {
        if(request.command == command) sizes.push_back(request.bytes);
    }
    return sizes;
}

// 200000 bytes split as 65535 + 65535 + 65535 + 3395: three full chunks make 196605 bytes, and
// 3395 remain. The script always answers with the full count asked for, so no chunk comes back
// short and the loop runs to the end.
TEST(StorageApi, ReadIsCutIntoChunksOf65535) {
    FakeService service;
    size_t got = 0;
    const uint8_t* buffer_start = nullptr;
    // Reporting FSE_OK together with the full count tells the client that each chunk succeeded
    // completely.
    service.answer = [](StorageMessage& message) {
        SADataFRead& read = message.data->fread;
        read.file->error_id = FSE_OK;
        message.return_data->uint16_value = read.bytes_to_read;
    };
    auto result = corvid::testing::run([&] {
        Storage* storage = start_fake_service(&service);
        File* file = storage_file_alloc(storage);
        uint8_t* buffer = static_cast<uint8_t*>(malloc(200000));
        buffer_start = buffer;
        got = storage_file_read(file, buffer, 200000);
        free(buffer);
        storage_file_free(file);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(got, 200000u);
    // The last chunk asks only for what remains, not for another 65535.
    EXPECT_EQ(sizes_of(service.requests, StorageCommandFileRead), (std::vector<uint16_t>{65535, 65535, 65535, 3395}));
    ASSERT_EQ(service.requests.size(), 4u);
    for(size_t i = 0; i < 4; i++) {
        // Each chunk's buffer starts where the previous one ended: chunk i begins i * 65535 bytes
        // into the caller's buffer.
        EXPECT_EQ(service.requests[i].buffer, buffer_start + i * 65535) << i;
    }
}

// 300000 bytes would take five chunks, but the second answer is short or fails, so the client must
// stop after two requests. The total is the first full chunk plus whatever the second one
// reported, and the handle keeps the second chunk's error.
TEST(StorageApi, ReadAndWriteStopAtTheFirstShortOrFailedChunk) {
    struct Case {
        const char* what;
        StorageCommand command;
        uint16_t second_answer;
        FS_Error second_error;
        size_t expected_total;
    };
    const Case cases[] = {
        {"read reaching the end", StorageCommandFileRead, 100, FSE_OK, 65535 + 100},
        {"read failing", StorageCommandFileRead, 0, FSE_INTERNAL, 65535},
        {"write filling the card", StorageCommandFileWrite, 512, FSE_OK, 65535 + 512},
        {"write failing", StorageCommandFileWrite, 0, FSE_DENIED, 65535},
    };
    for(const Case& c : cases) {
        FakeService service;
        size_t total = 0;
        FS_Error error = FSE_OK;
        // calls is captured by value in a mutable lambda, so each case starts counting from zero.
        // The first call answers in full with FSE_OK, and later calls use the case's count and
        // error.
        service.answer = [&c, calls = 0](StorageMessage& message) mutable {
            File* file = message.data->fread.file;
            uint16_t asked = c.command == StorageCommandFileRead ? message.data->fread.bytes_to_read
                                                                 : message.data->fwrite.bytes_to_write;
            bool first = calls++ == 0;
            file->error_id = first ? FS_Error{FSE_OK} : c.second_error;
            message.return_data->uint16_value = first ? asked : c.second_answer;
        };
        auto result = corvid::testing::run([&] {
            Storage* storage = start_fake_service(&service);
            File* file = storage_file_alloc(storage);
            uint8_t* buffer = static_cast<uint8_t*>(malloc(300000));
            // The same 300000-byte buffer serves both directions. Its contents do not matter to
            // the fake.
            total = c.command == StorageCommandFileRead ? storage_file_read(file, buffer, 300000)
                                                        : storage_file_write(file, buffer, 300000);
            error = storage_file_get_error(file);
            free(buffer);
            storage_file_free(file);
        });
        ASSERT_TRUE(result.finished) << c.what << result.console;
        EXPECT_EQ(total, c.expected_total) << c.what;
        EXPECT_EQ(error, c.second_error) << c.what;
        // Exactly two requests: the full one and the short or failed one.
        EXPECT_EQ(sizes_of(service.requests, c.command).size(), 2u) << c.what;
    }
}

// A zero-length read or write returns 0 without sending anything, and the error already set on the
// handle is kept rather than reset to FSE_OK.
TEST(StorageApi, ZeroBytesSendNothingAndKeepTheLastError) {
    FakeService service;
    // Starting these at 1 means a returned 0 really comes from the calls.
    size_t read = 1;
    size_t written = 1;
    FS_Error error = FSE_OK;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_fake_service(&service);
        File* file = storage_file_alloc(storage);
        file->error_id = FSE_DENIED;
        uint8_t byte = 0;
        read = storage_file_read(file, &byte, 0);
        written = storage_file_write(file, &byte, 0);
        error = storage_file_get_error(file);
        storage_file_free(file);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(error, FSE_DENIED);
    EXPECT_TRUE(service.requests.empty());
}

// Each path request carries the caller's own pointer, checked by address rather than by contents,
// together with the id of the calling thread. The script answers FSE_OK to everything.
TEST(StorageApi, PathRequestsCarryThePathInPlaceAndTheCallersThread) {
    FakeService service;
    const char* path = "/ext/some/where";
    TarnThreadId caller = nullptr;
    service.answer = [](StorageMessage& message) { message.return_data->error_value = FSE_OK; };
    auto result = corvid::testing::run([&] {
        Storage* storage = start_fake_service(&service);
        // Taken inside run(), on the thread that makes the three calls below.
        caller = tarn_thread_get_current_id();
        storage_common_stat(storage, path, NULL);
        storage_common_remove(storage, path);
        storage_common_mkdir(storage, path);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(service.requests.size(), 3u);
    const StorageCommand commands[] = {StorageCommandCommonStat, StorageCommandCommonRemove, StorageCommandCommonMkDir};
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(service.requests[i].command, commands[i]);
        EXPECT_EQ(service.requests[i].path, path) << "the path is read in place, not copied";
        EXPECT_EQ(service.requests[i].thread_id, caller);
    }
}

// The service refuses the first attempts because another handle holds the path. The
// opener must sleep until some file or directory is closed, ignore other events,
// and then try again.
TEST(StorageApi, OpenWaitsForACloseEventAndTriesAgain) {
    // The script refuses the first open with FSE_ALREADY_OPEN and false, and accepts the second.
    // Any other command falls through untouched.
    FakeService service;
    bool opened = false;
    FileType type_after = FileTypeClosed;
    service.answer = [calls = 0](StorageMessage& message) mutable {
        if(message.command != StorageCommandFileOpen) return;
        bool refuse = calls++ == 0;
        message.data->fopen.file->error_id = refuse ? FSE_ALREADY_OPEN : FSE_OK;
        message.return_data->bool_value = !refuse;
    };
    auto result = corvid::testing::run([&] {
        Storage* storage = start_fake_service(&service);
        // Publishes a card-mount event at about 40 ms and a directory-close event at about 80 ms.
        // Only the close may end the opener's wait.
        TarnThread* other = tarn_thread_alloc_ex(
            "Closer", 2048,
            [](void* context) -> int32_t {
                TarnPubSub* pubsub = storage_get_pubsub(static_cast<Storage*>(context));
                tarn_delay_ms(40);
                StorageEvent mount = {StorageEventTypeCardMount};
                tarn_pubsub_publish(pubsub, &mount);
                tarn_delay_ms(40);
                StorageEvent close = {StorageEventTypeDirClose};
                tarn_pubsub_publish(pubsub, &close);
                return 0;
            },
            storage);
        tarn_thread_start(other);
        File* file = storage_file_alloc(storage);
        // Blocks through the refusal and the mount event, then retries after the close and returns
        // the second answer.
        opened = storage_file_open(file, "/ext/held", FSAM_READ, FSOM_OPEN_EXISTING);
        type_after = file->type;
        tarn_thread_join(other);
        tarn_thread_free(other);
        // Without this, freeing the handle would send a FileClose request, as the next test shows,
        // and the request count checked below would become three.
        file->type = FileTypeClosed; // the fake keeps no entry to close
        storage_file_free(file);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(opened);
    EXPECT_EQ(type_after, FileTypeOpenFile);
    // The two recorded requests are the refused open and the accepted one.
    ASSERT_EQ(service.requests.size(), 2u);
    // The second attempt follows the close (at about 80 ms), not the mount event.
    EXPECT_GE(service.requests[1].tick - service.requests[0].tick, 75u);
}

// The script makes every close fail with FSE_INVALID_PARAMETER. Close still leaves the handle
// closed, and free sends the close request that matches the handle's type: FileClose for a file,
// DirClose for a directory, and nothing for a closed handle.
TEST(StorageApi, CloseAndFreeFollowTheHandlesType) {
    FakeService service;
    FileType after_failed_close = FileTypeOpenFile;
    service.answer = [](StorageMessage& message) {
        message.data->file.file->error_id = FSE_INVALID_PARAMETER;
        message.return_data->bool_value = false;
    };
    auto result = corvid::testing::run([&] {
        Storage* storage = start_fake_service(&service);
        File* file = storage_file_alloc(storage);
        // The type is set by hand because no real open happened.
        file->type = FileTypeOpenFile;
        storage_file_close(file);
        after_failed_close = file->type;

        File* dir = storage_file_alloc(storage);
        dir->type = FileTypeOpenDir;
        storage_file_free(dir);
        File* closed = storage_file_alloc(storage);
        storage_file_free(closed);
        // The failed close above already left this handle closed, so this free sends nothing and
        // the request count stays at two.
        storage_file_free(file);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(after_failed_close, FileTypeClosed);
    ASSERT_EQ(service.requests.size(), 2u) << "freeing a closed handle sends nothing";
    EXPECT_EQ(service.requests[0].command, StorageCommandFileClose);
    EXPECT_EQ(service.requests[1].command, StorageCommandDirClose);
}

// Existing files for the next-free-name search.
bool fake_exists(const char* path, const std::vector<std::string>& files) {
    // Compares each full path as an exact string. A prefix or a different case does not match.
    for(const auto& file : files) {
        if(file == path) return true;
    }
    return false;
}

// Cases traced: log.txt and log1.txt exist with max_len 10, so log2 is the first free name. When
// nothing exists, or only log1.txt does, the bare name is free. With max_len 3 the base name
// already fills the limit, and "log" comes back whether or not it exists.
TEST(StorageApi, NextFreeFilename) {
    struct Case {
        std::vector<std::string> existing;
        uint8_t max_len;
        const char* expected;
    };
    const Case cases[] = {
        {{"/ext/x/log.txt", "/ext/x/log1.txt"}, 10, "log2"},
        {{}, 10, "log"},
        {{"/ext/x/log1.txt"}, 10, "log"},
        {{"/ext/x/log.txt", "/ext/x/log1.txt"}, 3, "log"},
        {{}, 3, "log"},
    };
    for(const Case& c : cases) {
        FakeService service;
        std::string name;
        // The name search asks through stat. A path in the case's list gets FSE_OK and any other
        // path gets FSE_NOT_EXIST.
        service.answer = [&c](StorageMessage& message) {
            sim::HostAllocScope host;
            message.return_data->error_value =
                fake_exists(message.data->cstat.path, c.existing) ? FSE_OK : FSE_NOT_EXIST;
        };
        auto result = corvid::testing::run([&] {
            Storage* storage = start_fake_service(&service);
            TarnString* next = tarn_string_alloc();
            storage_get_next_filename(storage, "/ext/x", "log", ".txt", next, c.max_len);
            {
                sim::HostAllocScope host;
                // The copy into a std::string allocates, so it runs under the host scope.
                name = tarn_string_get_cstr(next);
            }
            tarn_string_free(next);
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(name, c.expected) << "max_len " << int(c.max_len) << ", " << c.existing.size() << " existing";
    }
}

// exists is true only for FSE_OK on an entry without FSF_DIRECTORY. simply_mkdir is true for
// FSE_OK and also for FSE_EXIST, and false for every other error.
TEST(StorageApi, ExistsAndSimplyMkdirReadTheirAnswers) {
    struct Case {
        FS_Error error;
        uint8_t flags;
        bool exists;
        bool mkdir;
    };
    const Case cases[] = {
        {FSE_OK, 0, true, true},
        {FSE_OK, FSF_DIRECTORY, false, true},
        {FSE_EXIST, 0, false, true},
        {FSE_NOT_EXIST, 0, false, false},
        {FSE_DENIED, 0, false, false},
    };
    for(const Case& c : cases) {
        FakeService service;
        bool exists = false;
        bool mkdir = false;
        service.answer = [&c](StorageMessage& message) {
            // fileinfo can be null in a stat request, so the flags are written only when the
            // caller gave a record.
            if(message.command == StorageCommandCommonStat && message.data->cstat.fileinfo) {
                message.data->cstat.fileinfo->flags = c.flags;
            }
            message.return_data->error_value = c.error;
        };
        auto result = corvid::testing::run([&] {
            Storage* storage = start_fake_service(&service);
            exists = storage_file_exists(storage, "/ext/thing");
            mkdir = storage_simply_mkdir(storage, "/ext/thing");
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(exists, c.exists) << int(c.error) << "/" << int(c.flags);
        EXPECT_EQ(mkdir, c.mkdir) << int(c.error);
    }
}

// Each misuse must stop the simulated system with the same check failure: a null file, a handle
// made with no storage, a stat with no storage, and an open on a handle whose type already says
// open.
TEST(StorageApi, MisuseStopsTheSystem) {
    const std::function<void(Storage*)> misuses[] = {
        [](Storage*) { storage_file_read(NULL, NULL, 1); },
        [](Storage*) {
            File* orphan = storage_file_alloc(NULL);
            storage_file_open(orphan, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING);
        },
        [](Storage*) { storage_common_stat(NULL, "/ext/a", NULL); },
        [](Storage* storage) {
            // A handle that is open (even after a failed open) must be closed first.
            File* file = storage_file_alloc(storage);
            file->type = FileTypeOpenFile;
            storage_file_open(file, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING);
        },
    };
    for(const auto& misuse : misuses) {
        FakeService service;
        // Each misuse gets its own fake service and its own run().
        auto result = corvid::testing::run([&] { misuse(start_fake_service(&service)); });
        ASSERT_TRUE(result.crash.has_value()) << result.console;
        EXPECT_EQ(result.crash->message, "tarn_check failed");
    }
}

} // namespace
