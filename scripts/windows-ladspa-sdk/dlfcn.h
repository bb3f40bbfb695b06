/* dlopen(), dlsym(), dlclose() and dlerror() for the LADSPA SDK's
   listplugins and analyseplugin on Windows, on LoadLibrary(),
   GetProcAddress() and FreeLibrary(). The SDK's sources include
   <dlfcn.h>, which MinGW-w64 lacks; this header, first on the include
   path, is what they get, so their loader calls stay as they are
   (dlfcn.c holds them). dlerror() names the file and gives Windows's own
   reason, as glibc's names the file and gives its reason. */

#ifndef ZEPHRA_LADSPA_SDK_DLFCN_H
#define ZEPHRA_LADSPA_SDK_DLFCN_H

#define RTLD_LAZY 1
#define RTLD_NOW 2

void* dlopen(const char* file, int mode);
void* dlsym(void* handle, const char* symbol);
int dlclose(void* handle);
char* dlerror(void);

#endif
