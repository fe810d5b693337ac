/*
 * Tests the stream buffer on the simulated kernel: the Kernel fixture boots the tasks,
 * sim::run_for advances virtual time, and each note lands in trace prefixed with its tick. Every
 * buffer is made over the fixture's one storage array and control block, with capacity 16 and a
 * trigger level chosen per test. The tests cover wrap-around of the ring, a blocked reader woken
 * by its trigger level or by its time-out, and a writer that blocks for room while an interrupt
 * reads and writes.
 */
#include <FreeRTOS.h>
#include <stream_buffer.h>
#include <task.h>

#include "rtos_test_support.h"

using rtos_test::Kernel;
using testing::ElementsAre;

namespace {

constexpr uint64_t ms(uint64_t n) {
    return n * sim::kNsPerMs;
}

class StreamBuffers : public Kernel {
protected:
    StaticStreamBuffer_t buffer{};
    // One byte more than the capacity given to make; the first test shows that all 16 are usable.
    uint8_t storage[17]{};
    StreamBufferHandle_t make(size_t trigger) { return xStreamBufferCreateStatic(16, trigger, storage, &buffer); }
};

TEST_F(StreamBuffers, CapacityIsTheSizeGivenAndDataWrapsAround) {
    boot([this] {
        spawn("t", 5, [this] {
            StreamBufferHandle_t sb = make(1);
            EXPECT_EQ(sb, reinterpret_cast<StreamBufferHandle_t>(&buffer));
            uint8_t out[20];
            // Each round moves the ring position by 23 bytes (16 then 7), so the 16-byte copies
            // start at a different place each round and cross the end of the storage differently.
            for(int round = 0; round < 3; ++round) {
                for(uint8_t i = 0; i < 20; ++i) {
                    out[i] = (uint8_t)(round * 20 + i);
                }
                EXPECT_EQ(xStreamBufferSend(sb, out, 20, 0), 16u); // what fits
                EXPECT_EQ(xStreamBufferIsFull(sb), pdTRUE);
                EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 0u);
                uint8_t in[20] = {};
                EXPECT_EQ(xStreamBufferReceive(sb, in, 5, 0), 5u);
                EXPECT_EQ(xStreamBufferReceive(sb, in + 5, 20, 0), 11u);
                EXPECT_EQ(0, memcmp(in, out, 16));
                EXPECT_EQ(xStreamBufferSend(sb, out, 7, 0), 7u); // leave the ring offset for the next round
                EXPECT_EQ(xStreamBufferReceive(sb, in, 20, 0), 7u);
            }
            EXPECT_EQ(xStreamBufferIsEmpty(sb), pdTRUE);
            note("ok");
        });
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 ok"));
}

TEST_F(StreamBuffers, BlockedReaderWakesAtTheTriggerLevel) {
    StreamBufferHandle_t sb = nullptr;
    boot([&] {
        sb = make(4);
        spawn("reader", 6, [&] {
            uint8_t in[16];
            // Trigger level 4: the 2 bytes sent at tick 1 leave the reader blocked, and the 2 more
            // at tick 2 wake it.
            size_t n = xStreamBufferReceive(sb, in, sizeof(in), portMAX_DELAY);
            note("read " + std::to_string(n));
            n = xStreamBufferReceive(sb, in, sizeof(in), 10); // below the trigger: the time-out delivers it
            note("read " + std::to_string(n));
        });
        spawn("writer", 3, [&] {
            const uint8_t data[3] = {1, 2, 3};
            for(int i = 0; i < 3; ++i) {
                vTaskDelay(1);
                xStreamBufferSend(sb, data, 2, 0); // 2, 4, then 2 more bytes
            }
        });
    });
    sim::run_for(ms(30));
    // The last 2 bytes arrive at tick 3, below the trigger, so the second read ends only when its
    // 10-tick wait from tick 2 runs out at tick 12.
    EXPECT_THAT(trace, ElementsAre("2 read 4", "12 read 2"));
}

TEST_F(StreamBuffers, WriterWaitsForRoomAndInterruptsCanWrite) {
    StreamBufferHandle_t sb = nullptr;
    boot([&] {
        sb = make(1);
        spawn("writer", 6, [&] {
            uint8_t data[12] = {};
            EXPECT_EQ(xStreamBufferSend(sb, data, 12, 0), 12u);
            EXPECT_EQ(xStreamBufferSend(sb, data, 10, 1), 4u); // times out, writes what fits
            note("partial");
            // The lower-priority reader takes 10 bytes at tick 5, freeing exactly the room this
            // write needs.
            EXPECT_EQ(xStreamBufferSend(sb, data, 10, portMAX_DELAY), 10u);
            note("whole");
        });
        spawn("reader", 3, [&] {
            vTaskDelay(5);
            uint8_t in[16];
            EXPECT_EQ(xStreamBufferReceive(sb, in, 10, 0), 10u);
        });
    });
    interrupt_at(ms(8), [&] {
        const uint8_t byte = 0x55;
        BaseType_t woken = pdFALSE;
        EXPECT_EQ(xStreamBufferSendFromISR(sb, &byte, 1, &woken), 0u); // full again
        uint8_t in[3];
        EXPECT_EQ(xStreamBufferReceiveFromISR(sb, in, 3, &woken), 3u);
        // 16 minus the 3 bytes read just above.
        EXPECT_EQ(xStreamBufferBytesAvailable(sb), 13u);
    });
    sim::run_for(ms(20));
    EXPECT_THAT(trace, ElementsAre("1 partial", "5 whole"));
}

} // namespace
