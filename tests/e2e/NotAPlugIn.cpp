// A shared library that loads but is no plug-in: it exports neither entry point.
extern "C" int yorlE2eNotAPlugIn() {
    return 0;
}
