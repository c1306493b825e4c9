// The viewer's pipeline on numpy arrays: one (24, 320) image or a stack of
// them (N, 24, 320), computed image by image by the viewer's own code.
#include "python/rangeview/extension/gil.h"
#include "python/rangeview/extension/pipeline_functions.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "pipeline/back_projection.h"
#include "pipeline/color_map.h"
#include "pipeline/calibration.h"
#include "pipeline/remap.h"

namespace {

// Values per image, 24 x 320 = 7680: the stride from one image of a stack to the next.
const py::ssize_t kPixels = kRecordHeight * kRecordWidth;

// A (24, 320) or (N, 24, 320) uint16 array, C-ordered, or a TypeError or
// ValueError naming the argument. `images` gets N (1 for a single image).
py::array_t<uint16_t, py::array::c_style> imagesArgument(const py::handle &value, const char *name, py::ssize_t *images) {
  if (!py::isinstance<py::array>(value)) throw py::type_error(std::string(name) + " must be a numpy array");
  const py::array array = py::reinterpret_borrow<py::array>(value);
  // The dtype must match exactly, with no conversion, so an int32 or float array is refused rather
  // than cast.
  if (!array.dtype().is(py::dtype::of<uint16_t>()))
    throw py::type_error(std::string(name) + " must be of dtype uint16, not " + py::str(array.dtype()).cast<std::string>());
  const bool single = array.ndim() == 2 && array.shape(0) == kRecordHeight && array.shape(1) == kRecordWidth;
  // A 3-D array of any N passes, including N = 0, which leaves images at 0 and gives an empty
  // result.
  const bool stack = array.ndim() == 3 && array.shape(1) == kRecordHeight && array.shape(2) == kRecordWidth;
  if (!single && !stack) throw py::value_error(std::string(name) + " must have the shape (24, 320) or (N, 24, 320)");
  *images = single ? 1 : array.shape(0);
  // ensure copies a strided view, such as a transposed or sliced array, into C order, so the flat
  // offsets i * kPixels used below hold.
  return py::array_t<uint16_t, py::array::c_style>::ensure(array);
}

// The shape of the result: the argument's, with `extra` axes after it.
std::vector<py::ssize_t> shapeLike(const py::array &argument, std::initializer_list<py::ssize_t> extra) {
  // For example, an argument of shape (5, 24, 320) with extra {3} gives (5, 24, 320, 3).
  std::vector<py::ssize_t> shape(argument.shape(), argument.shape() + argument.ndim());
  shape.insert(shape.end(), extra);
  return shape;
}

cv::Mat matOf(const uint16_t *values) {
  // The Mat wraps the buffer without copying. The const_cast only satisfies the constructor, so
  // callers must not write through a Mat made from input.
  return cv::Mat(kRecordHeight, kRecordWidth, CV_16UC1, const_cast<uint16_t *>(values));
}

py::array_t<uint16_t> undistort(const py::handle &raw) {
  py::ssize_t images;
  const auto source = imagesArgument(raw, "raw", &images);
  py::array_t<uint16_t> out(shapeLike(source, {}));
  const uint16_t *in = source.data();
  uint16_t *to = out.mutable_data();
  {
    // Only raw C++ buffers are touched while the GIL is released; source and out keep them alive.
    GilFree released;
    for (py::ssize_t i = 0; i < images; i++) {
      // The source image is copied: remapping reads neighbours of every pixel.
      const cv::Mat image = matOf(in + i * kPixels).clone();
      // Wraps the output's memory, so remapNonZero writes straight into out.
      cv::Mat target = matOf(to + i * kPixels);
      remapNonZero(image, sensorCalibration().mapX, sensorCalibration().mapY, target);
    }
  }
  return out;
}

py::array_t<uint8_t> colorize(const py::handle &distance) {
  py::ssize_t images;
  const auto source = imagesArgument(distance, "distance", &images);
  py::array_t<uint8_t> out(shapeLike(source, {3}));
  const uint16_t *in = source.data();
  uint8_t *to = out.mutable_data();
  {
    GilFree released;
    for (py::ssize_t i = 0; i < images; i++) {
      // Each output image holds kPixels * 3 bytes, so image 1 of a stack starts at byte 23040.
      cv::Mat target(kRecordHeight, kRecordWidth, CV_8UC3, to + i * kPixels * 3);
      colorizeImage(matOf(in + i * kPixels), target);
    }
  }
  return out;
}

// The points of one image: (M, 3) for the pixels with a distance, in row
// order, as the PLY export writes them.
py::array_t<float> pointList(const uint16_t *values) {
  std::vector<float> xyz;
  // Reserves for the worst case, every pixel with a distance: 3 * 7680 = 23040 floats.
  xyz.reserve(3 * kPixels);
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      const uint16_t d = values[r * kRecordWidth + c];
      // A zero distance marks no measurement, so M varies from image to image.
      if (d == 0) continue;
      const SpacePoint at = spacePoint(sensorCalibration(), r, c, d);
      xyz.insert(xyz.end(), {at.x, at.y, at.z});
    }
  // An image with no distances gives a (0, 3) array.
  py::array_t<float> out({(py::ssize_t)(xyz.size() / 3), (py::ssize_t)3});
  std::memcpy(out.mutable_data(), xyz.data(), xyz.size() * sizeof(float));
  return out;
}

py::object points(const py::handle &distance, bool organized) {
  py::ssize_t images;
  const auto source = imagesArgument(distance, "distance", &images);
  const uint16_t *in = source.data();
  if (organized) {
    py::array_t<float> out(shapeLike(source, {3}));
    float *to = out.mutable_data();
    {
      GilFree released;
      const Calibration &calibration = sensorCalibration();
      // Walks every pixel of the whole stack as one flat index. p % kPixels gives the pixel within
      // its image. For example, p = 7681 gives r = 0, c = 1 of image 1.
      for (py::ssize_t p = 0; p < images * kPixels; p++) {
        const uint16_t d = in[p];
        const int r = (int)(p % kPixels / kRecordWidth), c = (int)(p % kRecordWidth);
        // Keeps the grid shape by writing NaN where there is no distance.
        const SpacePoint at = d ? spacePoint(calibration, r, c, d) : SpacePoint{NAN, NAN, NAN};
        to[3 * p] = at.x, to[3 * p + 1] = at.y, to[3 * p + 2] = at.z;
      }
    }
    return std::move(out);
  }
  // A stack gives a list because each image's M differs. pointList runs with the GIL held.
  if (source.ndim() == 2) return pointList(in);
  py::list clouds;
  for (py::ssize_t i = 0; i < images; i++) clouds.append(pointList(in + i * kPixels));
  return std::move(clouds);
}

}  // namespace

// Registers the three array functions on the module.
void bindPipeline(py::module_ &m) {
  m.def("undistort", &undistort, py::arg("raw"),
        "The viewer's zero-aware undistortion of raw uint16 images, (24, 320) or a stack (N, 24, 320).");
  m.def("colorize", &colorize, py::arg("distance"),
        "The windows' colours of uint16 images, (24, 320) or (N, 24, 320): BGR uint8 with a last axis of 3.");
  m.def("points", &points, py::arg("distance"), py::arg("organized") = false,
        "The point cloud of undistorted distances, in the sensor's unit, as the PLY export writes it: (M, 3)\n"
        "float32 for the pixels with a distance (a list of them for a stack); organized=True gives (24, 320, 3)\n"
        "or (N, 24, 320, 3), NaN where there is no distance.");
}
