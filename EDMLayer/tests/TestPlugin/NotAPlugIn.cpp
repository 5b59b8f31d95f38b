// A shared object without the plug-in entry: the hosts must pass it by.
extern "C" __attribute__((visibility("default"))) int EDMTestNotAPlugIn()
{
    return 1;
}
