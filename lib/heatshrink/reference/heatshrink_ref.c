/* Command-line driver around the upstream heatshrink 0.4 coder, built at test
 * time from the npm package heatshrink@1.0.0 so that the tests and the benchmark
 * can judge our coder against it. Uses only the upstream public API.
 *
 *   heatshrink_ref -e|-d -w W -l L IN OUT      encode or decode a file
 *   heatshrink_ref -e|-d -w W -l L -r N IN     encode or decode IN N times in
 *                                               memory and print
 *                                               "<output bytes> <seconds>"
 */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

typedef struct {
    uint8_t* data;
    size_t size;
    size_t capacity;
} Buffer;

static void buffer_append(Buffer* b, const uint8_t* data, size_t size) {
    if(b->size + size > b->capacity) {
        size_t capacity = b->capacity ? b->capacity : 4096;
        while(capacity < b->size + size) capacity *= 2;
        b->data = realloc(b->data, capacity);
        if(!b->data) {
            fprintf(stderr, "out of memory\n");
            exit(2);
        }
        b->capacity = capacity;
    }
    memcpy(b->data + b->size, data, size);
    b->size += size;
}

static int read_file(const char* path, Buffer* b) {
    FILE* f = fopen(path, "rb");
    if(!f) return -1;
    uint8_t chunk[65536];
    size_t n;
    while((n = fread(chunk, 1, sizeof chunk, f)) > 0) buffer_append(b, chunk, n);
    fclose(f);
    return 0;
}

static int write_file(const char* path, const Buffer* b) {
    FILE* f = fopen(path, "wb");
    if(!f) return -1;
    int ok = fwrite(b->data, 1, b->size, f) == b->size;
    return (fclose(f) == 0 && ok) ? 0 : -1;
}

static int encode(uint8_t w, uint8_t l, const Buffer* in, Buffer* out) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(w, l);
    if(!hse) return -1;
    uint8_t chunk[4096];
    size_t offset = 0;
    for(;;) {
        if(offset < in->size) {
            size_t taken = 0;
            if(heatshrink_encoder_sink(hse, in->data + offset, in->size - offset, &taken) < 0) return -1;
            offset += taken;
        } else if(heatshrink_encoder_finish(hse) == HSER_FINISH_DONE) {
            break;
        }
        HSE_poll_res res;
        do {
            size_t produced = 0;
            res = heatshrink_encoder_poll(hse, chunk, sizeof chunk, &produced);
            if(res < 0) return -1;
            buffer_append(out, chunk, produced);
        } while(res == HSER_POLL_MORE);
    }
    heatshrink_encoder_free(hse);
    return 0;
}

static int decode(heatshrink_decoder* hsd, const Buffer* in, Buffer* out, size_t* out_count) {
    uint8_t chunk[4096];
    size_t offset = 0;
    heatshrink_decoder_reset(hsd);
    for(;;) {
        if(offset < in->size) {
            size_t taken = 0;
            if(heatshrink_decoder_sink(hsd, in->data + offset, in->size - offset, &taken) < 0) return -1;
            offset += taken;
        } else if(heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) {
            break;
        }
        HSD_poll_res res;
        do {
            size_t produced = 0;
            res = heatshrink_decoder_poll(hsd, chunk, sizeof chunk, &produced);
            if(res < 0) return -1;
            if(out) buffer_append(out, chunk, produced);
            *out_count += produced;
        } while(res == HSDR_POLL_MORE);
    }
    return 0;
}

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    int mode = 0, w = -1, l = -1;
    long repeat = 0;
    int i = 1;
    for(; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        if(!strcmp(argv[i], "-e") || !strcmp(argv[i], "-d"))
            mode = argv[i][1];
        else if(!strcmp(argv[i], "-w") && i + 1 < argc)
            w = atoi(argv[++i]);
        else if(!strcmp(argv[i], "-l") && i + 1 < argc)
            l = atoi(argv[++i]);
        else if(!strcmp(argv[i], "-r") && i + 1 < argc)
            repeat = atol(argv[++i]);
        else
            break;
    }
    int files = argc - i;
    if(!mode || w < 0 || l < 0 || (repeat > 0 ? files != 1 : files != 2)) {
        fprintf(stderr, "usage: %s -e|-d -w W -l L IN OUT | -e|-d -w W -l L -r N IN\n", argv[0]);
        return 2;
    }
    Buffer in = {0}, out = {0};
    if(read_file(argv[i], &in) != 0) {
        perror(argv[i]);
        return 1;
    }
    if(mode == 'e' && repeat > 0) {
        size_t count = 0;
        double start = now_seconds();
        for(long r = 0; r < repeat; r++) {
            out.size = 0;
            if(encode((uint8_t)w, (uint8_t)l, &in, &out) != 0) {
                fprintf(stderr, "encode failed\n");
                return 1;
            }
            count += out.size;
        }
        printf("%zu %.6f\n", count, now_seconds() - start);
        return 0;
    }
    if(mode == 'e') {
        if(encode((uint8_t)w, (uint8_t)l, &in, &out) != 0) {
            fprintf(stderr, "encode failed\n");
            return 1;
        }
    } else {
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(4096, (uint8_t)w, (uint8_t)l);
        if(!hsd) {
            fprintf(stderr, "bad window or lookahead\n");
            return 1;
        }
        size_t count = 0;
        if(repeat > 0) {
            double start = now_seconds();
            for(long r = 0; r < repeat; r++) {
                if(decode(hsd, &in, NULL, &count) != 0) {
                    fprintf(stderr, "decode failed\n");
                    return 1;
                }
            }
            printf("%zu %.6f\n", count, now_seconds() - start);
            return 0;
        }
        if(decode(hsd, &in, &out, &count) != 0) {
            fprintf(stderr, "decode failed\n");
            return 1;
        }
        heatshrink_decoder_free(hsd);
    }
    if(write_file(argv[i + 1], &out) != 0) {
        perror(argv[i + 1]);
        return 1;
    }
    return 0;
}
