/*
 * Takes one picture of the primary screen through Xlib functions looked up at run time, and hands
 * it back as packed RGB bytes. Each capture opens its own display connection, picks the area to
 * read, tries a shared memory transfer, falls back to a plain image request, converts the pixels
 * and closes the connection again. The X error handler and the error count belong to the whole
 * process, so a mutex is held from before the connection opens until the result is ready. Builds
 * without X11 keep the same two public functions, which then report that there is no support.
 */
#include "platform/screen_capture.hpp"

#ifdef VEXO_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include "platform/system_library.hpp"
#endif

#include <memory>
#include <mutex>
#include <optional>

namespace vexo::platform {

namespace {
// Stands outside the X11 condition because both variants of capture_primary_screen return it.
constexpr const char* kNoX11 = "this build has no X11 support";
}  // namespace

#ifdef VEXO_HAVE_X11
namespace {

// Xlib and its shared memory and XRandR extensions, opened on the first capture.
struct X11Api {
  // decltype takes each signature from the X headers without evaluating the name, so these fields
  // make no link-time reference to the libraries. Macros such as DefaultScreen or XDestroyImage
  // need no entry: they read the display structure or call through a pointer held in the image.
  decltype(&::XOpenDisplay) open_display;
  decltype(&::XCloseDisplay) close_display;
  decltype(&::XSetErrorHandler) set_error_handler;
  decltype(&::XSync) sync;
  decltype(&::XGetImage) get_image;
  decltype(&::XShmQueryExtension) shm_query_extension;
  decltype(&::XShmCreateImage) shm_create_image;
  decltype(&::XShmAttach) shm_attach;
  decltype(&::XShmGetImage) shm_get_image;
  decltype(&::XShmDetach) shm_detach;
  decltype(&::XRRQueryExtension) rr_query_extension;
  decltype(&::XRRGetScreenResourcesCurrent) rr_get_screen_resources_current;
  decltype(&::XRRGetOutputPrimary) rr_get_output_primary;
  decltype(&::XRRGetOutputInfo) rr_get_output_info;
  decltype(&::XRRGetCrtcInfo) rr_get_crtc_info;
  decltype(&::XRRFreeCrtcInfo) rr_free_crtc_info;
  decltype(&::XRRFreeOutputInfo) rr_free_output_info;
  decltype(&::XRRFreeScreenResources) rr_free_screen_resources;
};

// Xlib's own functions come from `x11`; the extensions are libraries of their own.
bool fill_x11_api(void* x11, X11Api& api) {
  namespace lib = system_library;
  // Both handles are tested before the first lookup in the chain below, and the chain stops at its
  // first failure. One missing library or symbol therefore makes the whole fill return false, and
  // no capture starts with a partly filled table.
  void* xext = lib::open("libXext.so.6");
  void* xrandr = lib::open("libXrandr.so.2");
  return xext && xrandr && lib::resolve(x11, "XOpenDisplay", api.open_display) &&
         lib::resolve(x11, "XCloseDisplay", api.close_display) &&
         lib::resolve(x11, "XSetErrorHandler", api.set_error_handler) && lib::resolve(x11, "XSync", api.sync) &&
         lib::resolve(x11, "XGetImage", api.get_image) &&
         lib::resolve(xext, "XShmQueryExtension", api.shm_query_extension) &&
         lib::resolve(xext, "XShmCreateImage", api.shm_create_image) &&
         lib::resolve(xext, "XShmAttach", api.shm_attach) && lib::resolve(xext, "XShmGetImage", api.shm_get_image) &&
         lib::resolve(xext, "XShmDetach", api.shm_detach) &&
         lib::resolve(xrandr, "XRRQueryExtension", api.rr_query_extension) &&
         lib::resolve(xrandr, "XRRGetScreenResourcesCurrent", api.rr_get_screen_resources_current) &&
         lib::resolve(xrandr, "XRRGetOutputPrimary", api.rr_get_output_primary) &&
         lib::resolve(xrandr, "XRRGetOutputInfo", api.rr_get_output_info) &&
         lib::resolve(xrandr, "XRRGetCrtcInfo", api.rr_get_crtc_info) &&
         lib::resolve(xrandr, "XRRFreeCrtcInfo", api.rr_free_crtc_info) &&
         lib::resolve(xrandr, "XRRFreeOutputInfo", api.rr_free_output_info) &&
         lib::resolve(xrandr, "XRRFreeScreenResources", api.rr_free_screen_resources);
}

// nullptr when the X11 libraries are not installed.
const X11Api* x11_api() { return system_library::table<X11Api, fill_x11_api>("libX11.so.6"); }

// Xlib reports protocol errors through a process-wide handler whose default ends the process; while a
// capture runs they are only counted (a server that refuses shared memory is not fatal).
std::mutex& capture_mutex() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe.
  static std::mutex mutex;
  return mutex;
}
// A plain int is enough because captures take turns under capture_mutex. It is set to zero just
// before the shared memory attach and read after a sync, so it tells whether the server refused.
int capture_errors = 0;
// Xlib ignores the returned value; what matters is that the handler returns at all, which lets the
// capture go on to its fallback.
int capture_on_error(Display*, XErrorEvent*) {
  ++capture_errors;
  return 0;
}

// A rectangle in root window pixels, the coordinates that both image requests expect.
struct CaptureArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Starts from the whole root window and narrows it to the primary output when XRandR can name one.
// With two 1920x1080 monitors side by side and the right one primary, the root is 3840x1080 and
// the result is x 1920, y 0, 1920x1080. Any step that fails leaves the whole root as the answer.
CaptureArea capture_area(const X11Api& xlib, Display* display, Window root) {
  CaptureArea area{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
  int event_base = 0;
  int error_base = 0;
  if (!xlib.rr_query_extension(display, &event_base, &error_base)) return area;
  XRRScreenResources* resources = xlib.rr_get_screen_resources_current(display, root);
  if (!resources) return area;
  const RROutput primary = xlib.rr_get_output_primary(display, root);
  // None means that no output is marked as primary. Further down, an output whose crtc is None is
  // not being driven, so it has no position to read.
  if (primary != None) {
    if (XRROutputInfo* output = xlib.rr_get_output_info(display, resources, primary)) {
      if (output->crtc != None) {
        if (XRRCrtcInfo* crtc = xlib.rr_get_crtc_info(display, resources, output->crtc)) {
          // An empty rectangle cannot be captured, so the whole root stays in place.
          if (crtc->width > 0 && crtc->height > 0) {
            area = {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
          }
          xlib.rr_free_crtc_info(crtc);
        }
      }
      xlib.rr_free_output_info(output);
    }
  }
  xlib.rr_free_screen_resources(resources);
  return area;
}

// The image through a shared memory segment; nullptr when the server cannot share memory with us.
XImage* capture_shm(const X11Api& xlib, Display* display, Window root, const CaptureArea& area,
                    XShmSegmentInfo& segment) {
  // A nullptr from this function is not an error for the caller, which then asks for the image
  // over the connection instead.
  if (!xlib.shm_query_extension(display)) return nullptr;
  const int screen = DefaultScreen(display);
  // Created without pixel memory: the row length must be known first, since it sets the size of
  // the segment.
  XImage* image = xlib.shm_create_image(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                        nullptr, &segment, area.width, area.height);
  if (!image) return nullptr;
  // The size uses bytes_per_line, which includes any row padding. A 1920x1080 image at 32 bits per
  // pixel takes 7680 * 1080 = 8294400 bytes. The cast comes before the multiplication so that it
  // is not done in int.
  segment.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    XDestroyImage(image);
    return nullptr;
  }
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  // The server writes the picture into the segment, so it must not attach it read-only.
  segment.readOnly = False;
  capture_errors = 0;
  const bool attached = xlib.shm_attach(display, &segment);
  // The attach is only queued until now, and a refusal comes back as a protocol error. The sync
  // waits for the server to handle it, so capture_errors is settled before it is tested and the
  // server has attached before the segment is marked for removal.
  xlib.sync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  // The order matters: the image is requested only after the attach is known to have worked.
  if (!attached || capture_errors > 0 || !xlib.shm_get_image(display, root, image, area.x, area.y, AllPlanes)) {
    if (attached && capture_errors == 0) xlib.shm_detach(display, &segment);
    xlib.sync(display, False);
    shmdt(segment.shmaddr);
    // The pixels belong to the segment, which is unmapped by now, so the image must not keep
    // pointing at them when it is destroyed.
    image->data = nullptr;
    XDestroyImage(image);
    return nullptr;
  }
  // The server has written the segment; mapping all its pages in one call is far cheaper than a fault for each
  // page as the conversion reaches it. Only advice: an older kernel refuses it and the faults happen as before.
  (void)madvise(segment.shmaddr, static_cast<std::size_t>(image->bytes_per_line) * image->height, MADV_POPULATE_READ);
  return image;
}

// Counts the zero bits below a colour mask: 0xff00 gives 8 and 0xff gives 0. The test for a zero
// mask keeps the loop from running forever.
int capture_shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Copies the pixels into a buffer of its own, so the caller may release the image and its segment
// afterwards.
RgbImage capture_to_rgb(XImage* image) {
  RgbImage out;
  out.width = image->width;
  out.height = image->height;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  const int red_shift = capture_shift(image->red_mask);
  const int green_shift = capture_shift(image->green_mask);
  const int blue_shift = capture_shift(image->blue_mask);
  // The common layout can be read byte by byte without a call for each pixel. Pixel 0x112233 lies
  // in memory as 33 22 11 00, so red is at offset 2, green at 1 and blue at 0.
  const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                    image->green_mask == 0xff00 && image->blue_mask == 0xff;
  std::uint8_t* target = out.rgb.data();
  for (int y = 0; y < out.height; ++y) {
    // Rows are found through bytes_per_line because the source may be padded, while the target
    // runs on without gaps.
    const auto* row =
        reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < out.width; ++x) {
      if (fast) {
        target[0] = row[x * 4 + 2];
        target[1] = row[x * 4 + 1];
        target[2] = row[x * 4];
      } else {
        const unsigned long pixel = XGetPixel(image, x, y);
        target[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> red_shift);
        target[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> green_shift);
        target[2] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> blue_shift);
      }
      target += 3;
    }
  }
  return out;
}

}  // namespace

// Asks only for the libraries, not for a display, so a capture can still fail after this returns
// true.
bool screen_capture_supported() { return x11_api() != nullptr; }

std::expected<RgbImage, std::string> capture_primary_screen() {
  const X11Api* api = x11_api();
  if (!api) return std::unexpected(kNoX11);
  const X11Api& xlib = *api;
  std::lock_guard lock(capture_mutex());
  Display* display = xlib.open_display(nullptr);
  if (!display) return std::unexpected("cannot open the X display");
  const auto previous = xlib.set_error_handler(capture_on_error);
  const Window root = DefaultRootWindow(display);
  const CaptureArea area = capture_area(xlib, display, root);
  XShmSegmentInfo segment{};
  XImage* image = capture_shm(xlib, display, root, area, segment);
  // Remembers where the image came from: a shared one needs its segment detached, while the
  // fallback image owns its pixels and XDestroyImage frees them.
  const bool shared = image != nullptr;
  if (!image) image = xlib.get_image(display, root, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
  std::expected<RgbImage, std::string> result = std::unexpected("the X server returned no image");
  if (image) {
    result = capture_to_rgb(image);
    if (shared) {
      // The server is told to let go and the sync waits for it; then this side unmaps, and the
      // segment already marked for removal disappears.
      xlib.shm_detach(display, &segment);
      xlib.sync(display, False);
      shmdt(segment.shmaddr);
      image->data = nullptr;
    }
    XDestroyImage(image);
  }
  // Put back while the mutex is still held; otherwise the next capture could save capture_on_error
  // as the previous handler.
  xlib.set_error_handler(previous);
  xlib.close_display(display);
  return result;
}

#else

// Lets callers use the same interface in a build without X11.
bool screen_capture_supported() { return false; }

std::expected<RgbImage, std::string> capture_primary_screen() { return std::unexpected(kNoX11); }

#endif

}  // namespace vexo::platform
