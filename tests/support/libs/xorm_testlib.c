/* A tiny library for the dynamic-loading tests. */
int xorm_test_answer(void) { return 42; }
int _underscored_only(void) { return 7; }
