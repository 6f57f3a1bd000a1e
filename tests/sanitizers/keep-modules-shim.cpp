// Preloaded into OBS Studio for the sanitizer runs: dlclose does nothing, so that the plug-ins
// OBS unloads at shutdown stay mapped until the process ends and LeakSanitizer's report at exit
// can name their functions (otherwise every frame in them reads "<unknown module>").
extern "C" int dlclose(void*)
{
    return 0;
}
