/*
 * cJSON as the chip builds it (Debian's source, newlib's small C library, the
 * system's formatting and heap): numbers print as on the host.
 */
#include "qemu_test.h"

#include <cJSON.h>

#include <stdlib.h>
#include <string.h>

QEMU_TEST(CjsonParsesAndPrintsNumbersAsOnTheHost) {
    cJSON* root = cJSON_Parse("{\"brightness\": 42, \"ratio\": 0.1, \"big\": 1e300, \"name\": \"x\"}");
    CHECK(root != nullptr);
    cJSON* brightness = cJSON_GetObjectItem(root, "brightness");
    CHECK(cJSON_IsNumber(brightness));
    CHECK_EQ(brightness->valueint, 42);
    CHECK(cJSON_GetObjectItem(root, "ratio")->valuedouble == 0.1);
    char* text = cJSON_PrintUnformatted(root);
    CHECK(text != nullptr);
    qemu_test_print(text);
    qemu_test_print("\r\n");
    CHECK(strcmp(text, "{\"brightness\":42,\"ratio\":0.1,\"big\":1e+300,\"name\":\"x\"}") == 0);
    cJSON_free(text);
    cJSON_Delete(root);
}
