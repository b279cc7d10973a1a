/* The interface between Pixmill and its format plug-ins, for plug-in
 * authors: the image container record, the pixel-type and result codes, and
 * the five exports with their decorated names. Usable from C and C++.
 *
 * A plug-in is a shared object (name ending in ".so") in the plug-in folder.
 * It defines LibFreeImage and at least one of LibLoadImage and LibSaveImage;
 * LibGetLoadFilter and LibGetSaveFilter are optional. Include this header and
 * define the functions with the declared signatures; the declarations carry
 * the export names. Linking: see cmake/PixmillPlugin.cmake (the decorated
 * names need the SysV hash table and the pixmill-plugin-names step). */
#ifndef PIXMILL_PLUGIN_API_H
#define PIXMILL_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Width, Height, BytesPerLine and PixelType are 32-bit; the three pointers
 * have the platform's width (40 bytes on x86-64, 28 on 32-bit systems). */
typedef struct TImageContainer {
  int32_t Width;         /* pixels per row */
  int32_t Height;        /* rows */
  int32_t BytesPerLine;  /* distance between row starts in Map */
  int32_t PixelType;     /* PIXMILL_PIXEL_... */
  void* Map;             /* pixel data, top row first */
  void* Palette;         /* 256 entries of (blue, green, red), or null */
  char* Options;         /* zero-terminated option text, in and out */
} TImageContainer;

#ifdef __cplusplus
static_assert(sizeof(TImageContainer) == 16 + 3 * sizeof(void*), "the container record has no padding");
#endif

/* PixelType: the low four bits give the number of channels (planes). */
#define PIXMILL_PIXEL_PALETTE8 1    /* 8-bit palette index, gray without Palette */
#define PIXMILL_PIXEL_GRAY16 0x21   /* 16-bit gray, low byte first */
#define PIXMILL_PIXEL_BGR24 3       /* blue, green, red */
#define PIXMILL_PIXEL_BGR32 4       /* blue, green, red, fourth byte */
#define PIXMILL_PIXEL_CMYK 100      /* 32 bits: C, M, Y, K */
#define PIXMILL_PIXEL_PLANES(n) (0x10 + (n)) /* n planes of Width x Height bytes */

/* Results of LibLoadImage, LibSaveImage and LibFreeImage. */
#define PIXMILL_RESULT_OK 0
#define PIXMILL_RESULT_CANNOT_OPEN 2       /* "Unable to open file" */
#define PIXMILL_RESULT_BAD_DATA 3          /* "Error in bitmap data" */
#define PIXMILL_RESULT_PIXEL_FORMAT 4      /* "Unsupported pixel format" */
#define PIXMILL_RESULT_CANNOT_CLOSE 5      /* "Unable to close file" */
#define PIXMILL_RESULT_NOT_SUPPORTED 6     /* "Operation not supported" */

/* The names the host looks up. */
#define PIXMILL_LIB_LOAD_IMAGE "?LibLoadImage@@YGHPAD0PAUTImageContainer@@@Z"
#define PIXMILL_LIB_SAVE_IMAGE "?LibSaveImage@@YGHPAD0PAUTImageContainer@@@Z"
#define PIXMILL_LIB_FREE_IMAGE "?LibFreeImage@@YGHPAUTImageContainer@@@Z"
#define PIXMILL_LIB_GET_LOAD_FILTER "?LibGetLoadFilter@@YGPADXZ"
#define PIXMILL_LIB_GET_SAVE_FILTER "?LibGetSaveFilter@@YGPADXZ"

/* The export macro: an exported function under a decorated name. Linkers
 * read "@@" in a symbol as a version and assemblers refuse '?', so the
 * object file carries "__pixmill_decorated_" in place of the '?' and '$' in
 * place of every '@'; pixmill-plugin-names gives the linked file the real
 * names. */
#define PIXMILL_PLUGIN_EXPORT(placeholder) __asm__("__pixmill_decorated_" placeholder) __attribute__((visibility("default")))

/* fileName: full path; format: upper-case extension without dot, in a
 * writable buffer of 261 bytes. Load fills the container (the memory stays
 * the plug-in's until LibFreeImage); Save reads it. */
int32_t LibLoadImage(char* fileName, char* format, TImageContainer* image)
    PIXMILL_PLUGIN_EXPORT("LibLoadImage$$YGHPAD0PAUTImageContainer$$$Z");
int32_t LibSaveImage(char* fileName, char* format, TImageContainer* image)
    PIXMILL_PLUGIN_EXPORT("LibSaveImage$$YGHPAD0PAUTImageContainer$$$Z");
/* Releases what LibLoadImage put into the container. */
int32_t LibFreeImage(TImageContainer* image) PIXMILL_PLUGIN_EXPORT("LibFreeImage$$YGHPAUTImageContainer$$$Z");
/* File-dialog filters: "TIFF image (*.tif;*.tiff)|*.tif;*.tiff". The text
 * stays valid while the plug-in is loaded. */
char* LibGetLoadFilter(void) PIXMILL_PLUGIN_EXPORT("LibGetLoadFilter$$YGPADXZ");
char* LibGetSaveFilter(void) PIXMILL_PLUGIN_EXPORT("LibGetSaveFilter$$YGPADXZ");

#ifdef __cplusplus
}
#endif

#endif
