// The port compiled with the host build's settings (lv_test_conf.h).
#include "../src/osal/lv_port.cpp"
