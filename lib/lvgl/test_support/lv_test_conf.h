/* Settings of the library's host build (tests and benchmark): a std::thread OS layer and the
 * test font as the default font. */
#ifndef LV_TEST_CONF_H
#define LV_TEST_CONF_H
#define LV_OS_CUSTOM_INCLUDE "lv_os_test.h"
#define LV_FONT_DEFAULT &lv_font_test
#define LV_FONT_DEFAULT_DECLARE extern "C" const lv_font_t lv_font_test;
#endif
