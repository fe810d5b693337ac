// What the port source needs from the rest of the library (kept free of the OS-hidden types).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void lv_port_draw_thread_body(void* unused);
void lv_port_draw_poll(void);
#ifdef __cplusplus
}
#endif
