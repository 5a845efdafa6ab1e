/* zdll_noexport.c - a library with neither a "ZDLL" nor a "GetZDevice"
 * export, built as libzdll_noexport.so and as ZNOEXPORT.so. */
int zdll_noexport_marker(void) { return 1; }
