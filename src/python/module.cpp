// cdfread._cdfread: the compiled part of the Python module cdfread.
//
// A File holds an open cdf::File behind a mutex: every call into the reader
// releases the GIL first and then takes the mutex, so other Python threads
// run while a file is read, and two threads sharing one File take turns.
// The mutex is never held while the GIL is waited for, so the two locks
// cannot deadlock.
//
// A Variable is a view of one variable of a File: its shape is (records,
// *dimensions that vary); dimensions that do not vary hold one value,
// repeated, and are left out. Indexing takes integers, slices (any step but
// 0) and one Ellipsis, and turns the key into one hyperslab read, so only
// the blocks holding the values asked for are decoded; a negative step reads
// the same values in increasing order and returns a reversed view. Integer
// arrays and boolean masks go to cdfread._indexing, which reads them as a
// few hyperslabs through the same indexing.
//
// Times read as datetime64[ns], converted by the reader as it places them
// (File::read_unix_ns); a valid time outside its range (years 1678 to 2261)
// is NaT, with one warning per variable.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cdf/buffer.h"
#include "cdf/reader.h"
#include "cdf/status.h"
#include "cdf/time.h"
#include "cdf/values.h"
#include "info.h"

namespace py = pybind11;

namespace {

// cdfread.Error (an OSError), and its forms that are also
// FileNotFoundError, PermissionError and IsADirectoryError, created at
// import and kept for the life of the process.
PyObject* error_type = nullptr;
PyObject* not_found_type = nullptr;
PyObject* permission_type = nullptr;
PyObject* is_dir_type = nullptr;

// A reader status on its way to Python as cdfread.Error; `errno_value` is
// the system's reason when a file could not be opened at all, else 0.
struct ReadError {
  cdf::Status status;
  std::string message;
  int errno_value = 0;
  std::string filename;
};

[[noreturn]] void fail(cdf::Status s, const std::string& name, std::string_view what = {},
                       int errno_value = 0) {
  std::string message = name + ": ";
  if (!what.empty()) {
    message += what;
    message += ": ";
  }
  message += cdf::status_text(s);
  throw ReadError{s, std::move(message), errno_value, errno_value != 0 ? name : std::string()};
}

// Text as Python takes it: UTF-8 with each invalid sequence replaced by
// U+FFFD, trailing NULs and blanks removed.
std::string_view trimmed(std::string_view s) {
  const std::size_t end = s.find_last_not_of(std::string_view("\0 ", 2));
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// The status with_file answers for a file that was closed; outside the
// reader's numbers.
constexpr cdf::Status kClosed = 1L << 40;

struct Handle {
  std::mutex mu;
  std::unique_ptr<cdf::File> file;  // null once closed
  std::atomic<bool> closed{false};  // set with file.reset(), read without the mutex
  std::string name;                 // as the caller gave it, for messages
  // The attributes and their entries, read on first use and kept: set once
  // under the mutex and never changed after. An attribute whose entries
  // cannot be read is kept without entries, its name and the reason in
  // `damaged`.
  std::unique_ptr<info::Attributes> attrs;
  std::vector<std::pair<std::string, cdf::Status>> damaged;
};

// Runs `work(file)` with the GIL released and the file's mutex held.
template <typename Work>
cdf::Status with_file(Handle& h, Work&& work) {
  py::gil_scoped_release nogil;
  std::lock_guard lock(h.mu);
  if (!h.file) return kClosed;
  return work(*h.file);
}

void check(cdf::Status s, const Handle& h, std::string_view what = {}) {
  if (s == kClosed) throw py::value_error("I/O operation on a closed CDF file: " + h.name);
  if (cdf::is_error(s)) fail(s, h.name, what);
}

// Reads the attributes once; the caller then uses h.attrs without the lock.
// Damaged attributes are left out, each with a warning naming it: the
// variables of such a file still read.
const info::Attributes& attributes(Handle& h) {
  bool first = false;
  check(with_file(h,
                  [&](cdf::File& f) {
                    if (h.attrs) return cdf::CDF_OK;
                    first = true;
                    auto a = std::make_unique<info::Attributes>();
                    if (const cdf::Status s = f.attributes(a->list); s != cdf::CDF_OK) {
                      a->list.clear();
                      h.damaged.emplace_back("", s);
                    }
                    a->entries.resize(a->list.size());
                    for (std::size_t i = 0; i < a->list.size(); ++i) {
                      if (const cdf::Status s = f.entries(a->list[i], a->entries[i]);
                          s != cdf::CDF_OK)
                        h.damaged.emplace_back(a->list[i].name, s);
                    }
                    h.attrs = std::move(a);
                    return cdf::CDF_OK;
                  }),
        h, "attributes");
  if (first) {
    for (const auto& [name, status] : h.damaged) {
      const std::string what = name.empty() ? std::string("its attributes")
                                            : "attribute '" + std::string(trimmed(name)) + "'";
      const std::string message =
          h.name + ": " + what + " left out: " + std::string(cdf::status_text(status));
      if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    }
  }
  return *h.attrs;
}

// Bytes as such text.
py::str decode(std::string_view bytes) {
  const std::string_view t = trimmed(bytes);
  PyObject* o = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "replace");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// How a data type's values reach Python.
enum class Form { number, epoch, epoch16, tt2000, chars, unknown };

Form form_of(long data_type) {
  switch (data_type) {
    case cdf::CDF_EPOCH:
      return Form::epoch;
    case cdf::CDF_EPOCH16:
      return Form::epoch16;
    case cdf::CDF_TIME_TT2000:
      return Form::tt2000;
    case cdf::CDF_CHAR:
    case cdf::CDF_UCHAR:
      return Form::chars;
    default:
      return cdf::element_size(data_type) == 0 ? Form::unknown : Form::number;
  }
}

// The numpy type of the stored numbers (EPOCH16 as complex: seconds +
// picoseconds j).
const char* stored_format(long data_type) {
  switch (data_type) {
    case cdf::CDF_INT1:
    case cdf::CDF_BYTE:
      return "i1";
    case cdf::CDF_UINT1:
      return "u1";
    case cdf::CDF_INT2:
      return "i2";
    case cdf::CDF_UINT2:
      return "u2";
    case cdf::CDF_INT4:
      return "i4";
    case cdf::CDF_UINT4:
      return "u4";
    case cdf::CDF_INT8:
    case cdf::CDF_TIME_TT2000:
      return "i8";
    case cdf::CDF_REAL4:
    case cdf::CDF_FLOAT:
      return "f4";
    case cdf::CDF_EPOCH16:
      return "c16";
    default:  // REAL8, DOUBLE, EPOCH
      return "f8";
  }
}

py::dtype dtype_of(const cdf::Variable& v, bool raw) {
  const Form form = form_of(v.data_type);
  if (form == Form::chars) return py::dtype((raw ? "S" : "U") + std::to_string(v.num_elems));
  if (!raw && (form == Form::epoch || form == Form::epoch16 || form == Form::tt2000))
    return py::dtype("M8[ns]");
  return py::dtype(stored_format(v.data_type));
}

// One attribute entry as a Python value: text as str, numbers as a numpy
// scalar (one element) or array, times as datetime64[ns]; an entry of a
// type the reader does not know as its bytes.
py::object entry_value(const cdf::AttrEntry& e, bool raw = false) {
  const Form form = form_of(e.data_type);
  const std::string_view bytes(reinterpret_cast<const char*>(e.value.data()), e.value.size());
  if (form == Form::chars) return decode(bytes);
  if (form == Form::unknown) return py::bytes(bytes.data(), bytes.size());
  const std::size_t esize = cdf::element_size(e.data_type);
  const bool time = !raw && (form == Form::epoch || form == Form::epoch16 || form == Form::tt2000);
  const std::size_t n = e.value.size() / esize;
  py::array out(py::dtype(time ? "M8[ns]" : stored_format(e.data_type)),
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  if (time) {
    (void)cdf::times_to_nat_ns(e.data_type, e.value.data(),
                               static_cast<std::int64_t*>(out.mutable_data()), n);
  } else {
    std::memcpy(out.mutable_data(), e.value.data(), n * esize);
  }
  if (n == 1) return out[py::int_(0)];
  return out;
}

class Variable;

// A new array of `n` values of `dtype` in `shape`, uninitialised: from 2 MiB
// on in a cdf::ReadBuffer (huge pages where the kernel gives them, so that
// the read that fills it spends less on page faults), which the array frees.
py::array new_array(const py::dtype& dtype, const std::vector<py::ssize_t>& shape, std::size_t n) {
  const auto bytes = n * static_cast<std::size_t>(dtype.itemsize());
  if (bytes < (std::size_t{2} << 20)) return py::array(dtype, shape);
  std::uint8_t* p = cdf::allocate_read_buffer(bytes);
  if (p == nullptr) return py::array(dtype, shape);  // numpy's own, or its MemoryError
  const py::capsule owner(p, [](void* q) { cdf::free_read_buffer(static_cast<std::uint8_t*>(q)); });
  return py::array(dtype, shape, std::vector<py::ssize_t>{}, p, owner);
}

class File {
 public:
  File(std::unique_ptr<cdf::File> file, std::string name) : h_(std::make_shared<Handle>()) {
    h_->file = std::move(file);
    h_->name = std::move(name);
    for (cdf::VarKind kind : {cdf::VarKind::r, cdf::VarKind::z}) {
      for (const cdf::Variable& v : h_->file->variables(kind)) {
        py::str name_of = decode(v.name);
        if (by_name_.contains(name_of)) continue;  // an rVariable's name hides a zVariable's
        by_name_[name_of] = vars_.size();
        vars_.push_back(&v);
        made_.emplace_back();
        names_.append(name_of);
      }
    }
  }

  [[nodiscard]] const std::string& name() const { return h_->name; }

  void close() {
    py::gil_scoped_release nogil;
    std::lock_guard lock(h_->mu);
    h_->file.reset();
    h_->closed = true;
  }

  [[nodiscard]] bool closed() const { return h_->closed; }

  [[nodiscard]] py::list names() const { return names_; }
  [[nodiscard]] bool contains(const py::handle& name) const {
    return py::isinstance<py::str>(name) && by_name_.contains(name);
  }

  [[nodiscard]] py::object get(const py::str& name);

  [[nodiscard]] py::object info() {
    std::string text;
    check(with_file(*h_,
                    [&](cdf::File& f) {
                      text = info::json(h_->name, f, info::Attributes{});
                      return cdf::CDF_OK;
                    }),
          *h_);
    py::dict d = py::module_::import("json").attr("loads")(text);
    // The attributes are f.attrs and v.attrs; without them read, the JSON
    // holds empty ones.
    PyDict_DelItemString(d.ptr(), "global_attributes");
    for (py::handle v : d["variables"]) PyDict_DelItemString(v.ptr(), "attributes");
    return d;
  }

  [[nodiscard]] py::dict attrs() {
    const info::Attributes& a = attributes(*h_);
    py::dict out;
    for (std::size_t i = 0; i < a.list.size(); ++i) {
      if (a.list[i].scope != cdf::AttrScope::global) continue;
      py::list values;
      for (const cdf::AttrEntry& e : a.entries[i]) values.append(entry_value(e));
      out[decode(a.list[i].name)] = values;
    }
    return out;
  }

 private:
  std::shared_ptr<Handle> h_;
  py::dict by_name_;                        // name -> index in vars_
  std::vector<const cdf::Variable*> vars_;  // owned by the cdf::File
  // The Variable of each, made on first use and kept: a Variable does not
  // change, and making one (its dtype, its copy of the descriptor) costs more
  // than a small read.
  std::vector<py::object> made_;
  py::list names_;
};

// An index of one axis: values start, start + step, ... (count of them),
// step >= 1; `flip` when the key asked for them in decreasing order,
// `drop` when it was an integer.
struct Axis {
  long start = 0;
  long count = 0;
  long step = 1;
  bool flip = false;
  bool drop = false;
};

class Variable {
 public:
  Variable(std::shared_ptr<Handle> h, const cdf::Variable* var, bool raw)
      : h_(std::move(h)), var_(var), meta_(*var), raw_(raw), form_(form_of(var->data_type)) {
    const long records = meta_.record_varies ? meta_.max_rec + 1 : (meta_.max_rec >= 0 ? 1 : 0);
    shape_.push_back(records);
    for (long d = 0; d < meta_.num_dims; ++d) {
      const auto du = static_cast<std::size_t>(d);
      if (!meta_.dim_varys[du]) continue;
      dims_.push_back(d);
      shape_.push_back(meta_.dim_sizes[du]);
    }
    dtype_ = dtype_of(meta_, raw_);
  }

  [[nodiscard]] Variable raw() const { return {h_, var_, true}; }
  [[nodiscard]] const std::string& name() const { return meta_.name; }
  [[nodiscard]] py::tuple shape() const {
    py::tuple t(shape_.size());
    for (std::size_t i = 0; i < shape_.size(); ++i) t[i] = shape_[i];
    return t;
  }
  [[nodiscard]] std::size_t ndim() const { return shape_.size(); }
  [[nodiscard]] long len() const { return shape_[0]; }
  [[nodiscard]] const py::dtype& dtype() const { return dtype_; }
  [[nodiscard]] std::string type() const { return info::type_name(meta_.data_type); }
  [[nodiscard]] bool record_varies() const { return meta_.record_varies; }

  [[nodiscard]] py::dict attrs() const {
    const info::Attributes& a = attributes(*h_);
    const cdf::EntryKind kind =
        meta_.kind == cdf::VarKind::r ? cdf::EntryKind::r : cdf::EntryKind::z;
    py::dict out;
    for (std::size_t i = 0; i < a.list.size(); ++i) {
      if (a.list[i].scope != cdf::AttrScope::variable) continue;
      for (const cdf::AttrEntry& e : a.entries[i]) {
        if (e.kind == kind && e.num == meta_.num)
          out[decode(a.list[i].name)] = entry_value(e, raw_);
      }
    }
    return out;
  }

  // The value a record that is not stored reads as (a scalar).
  [[nodiscard]] py::object pad() const {
    cdf::AttrEntry e;
    e.data_type = meta_.data_type;
    e.num_elems = meta_.num_elems;
    e.value.resize(meta_.value_bytes);
    check(with_file(*h_,
                    [&](cdf::File& f) {
                      f.pad_value(*var_, e.value);
                      return cdf::CDF_OK;
                    }),
          *h_);
    if (form_ == Form::chars && raw_)
      return py::bytes(reinterpret_cast<const char*>(e.value.data()), e.value.size());
    return entry_value(e, raw_);
  }

  [[nodiscard]] py::object getitem(const py::handle& key) const {
    if (has_array(key)) {
      return py::module_::import("cdfread._indexing").attr("getitem")(py::cast(*this), key);
    }
    bool ellipsis = false;
    std::vector<Axis> axes = parse(key, ellipsis);
    cdf::Hyperslab slab;
    slab.rec_start = axes[0].start;
    slab.rec_count = axes[0].count;
    slab.rec_stride = axes[0].step;
    for (long d = 0; d < meta_.num_dims; ++d) {
      const auto du = static_cast<std::size_t>(d);
      slab.count[du] = 1;
      slab.stride[du] = 1;
    }
    std::vector<py::ssize_t> out_shape;
    std::size_t n = 1;
    bool flip = false;
    for (std::size_t a = 0; a < axes.size(); ++a) {
      if (a > 0) {
        const auto du = static_cast<std::size_t>(dims_[a - 1]);
        slab.start[du] = axes[a].start;
        slab.count[du] = axes[a].count;
        slab.stride[du] = axes[a].step;
      }
      n *= static_cast<std::size_t>(axes[a].count);
      flip = flip || axes[a].flip;
      if (!axes[a].drop) out_shape.push_back(axes[a].count);
    }
    py::array out = read(slab, out_shape, n);
    // As in numpy, integers alone select a scalar; with an Ellipsis, a
    // 0-dimensional array.
    if (!flip) return ellipsis ? std::move(out) : unwrap(std::move(out));
    py::tuple reverse(out_shape.size());
    std::size_t at = 0;
    for (const Axis& a : axes) {
      if (a.drop) continue;
      reverse[at++] = a.flip ? py::slice(py::none(), py::none(), py::int_(-1))
                             : py::slice(py::none(), py::none(), py::none());
    }
    return ellipsis ? py::object(out[reverse]) : unwrap(out[reverse]);
  }

  [[nodiscard]] std::string repr() const {
    // Built by appending: GCC 12 warns falsely (-Wstringop-overflow) on
    // literal + string here under LTO.
    std::string s = "<cdfread.Variable '";
    s += meta_.name;
    s += "' ";
    s += type();
    if (meta_.num_elems != 1) {
      s += '*';
      s += std::to_string(meta_.num_elems);
    }
    s += " shape (";
    for (std::size_t i = 0; i < shape_.size(); ++i) {
      if (i != 0) s += ", ";
      s += std::to_string(shape_[i]);
    }
    s += shape_.size() == 1 ? ",)" : ")";
    s += raw_ ? " raw>" : ">";
    return s;
  }

 private:
  // Whether the key holds an index array or a sequence (numpy's advanced
  // indexing).
  static bool has_array(const py::handle& key) {
    const auto is_array = [](const py::handle& k) {
      return py::isinstance<py::array>(k) ? py::cast<py::array>(k).ndim() > 0
                                          : PyList_Check(k.ptr()) != 0;
    };
    if (!py::isinstance<py::tuple>(key)) return is_array(key);
    for (py::handle k : py::reinterpret_borrow<py::tuple>(key))
      if (is_array(k)) return true;
    return false;
  }

  // A 0-dimensional result is returned as the numpy scalar, as numpy does.
  static py::object unwrap(py::object a) {
    if (py::cast<py::array>(a).ndim() == 0) return a[py::tuple()];
    return a;
  }

  [[nodiscard]] std::vector<Axis> parse(const py::handle& key, bool& ellipsis) const {
    std::vector<py::handle> items;
    if (py::isinstance<py::tuple>(key)) {
      for (py::handle k : py::reinterpret_borrow<py::tuple>(key)) items.push_back(k);
    } else {
      items.push_back(key);
    }
    std::size_t ellipses = 0;
    for (py::handle k : items) ellipses += k.ptr() == Py_Ellipsis ? 1 : 0;
    ellipsis = ellipses != 0;
    if (ellipses > 1) throw py::index_error("an index can only have a single ellipsis ('...')");
    if (items.size() - ellipses > shape_.size())
      throw py::index_error("too many indices for a variable of " + std::to_string(shape_.size()) +
                            " dimensions");
    std::vector<Axis> axes;
    for (py::handle k : items) {
      if (k.ptr() == Py_Ellipsis) {
        const std::size_t fill = shape_.size() - (items.size() - 1);
        for (std::size_t i = 0; i < fill; ++i) axes.push_back(whole(axes.size()));
      } else {
        axes.push_back(axis(k, axes.size()));
      }
    }
    while (axes.size() < shape_.size()) axes.push_back(whole(axes.size()));
    return axes;
  }

  [[nodiscard]] Axis whole(std::size_t at) const { return {0, shape_[at], 1, false, false}; }

  [[nodiscard]] Axis axis(const py::handle& k, std::size_t at) const {
    const long size = shape_[at];
    if (PySlice_Check(k.ptr())) {
      Py_ssize_t start = 0;
      Py_ssize_t stop = 0;
      Py_ssize_t step = 0;
      if (PySlice_Unpack(k.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
      const Py_ssize_t n = PySlice_AdjustIndices(size, &start, &stop, step);
      if (n == 0) return {0, 0, 1, false, false};
      if (step > 0)
        return {static_cast<long>(start), static_cast<long>(n), static_cast<long>(step)};
      // The same values in increasing order, reversed after the read.
      return {static_cast<long>(start + (n - 1) * step), static_cast<long>(n),
              static_cast<long>(-step), n > 1, false};
    }
    if (PyBool_Check(k.ptr()) || !PyIndex_Check(k.ptr()))
      throw py::index_error(
          "only integers, slices (`:`) and ellipsis (`...`) are valid indices of a CDF variable");
    const Py_ssize_t i0 = PyNumber_AsSsize_t(k.ptr(), PyExc_IndexError);
    if (i0 == -1 && PyErr_Occurred()) throw py::error_already_set();
    const Py_ssize_t i = i0 < 0 ? i0 + size : i0;
    if (i < 0 || i >= size)
      throw py::index_error("index " + std::to_string(i0) + " is out of bounds for axis " +
                            std::to_string(at) + " with size " + std::to_string(size));
    return {static_cast<long>(i), 1, 1, false, true};
  }

  // Reads the n values of `slab` into a new array of `shape`.
  [[nodiscard]] py::array read(const cdf::Hyperslab& slab, const std::vector<py::ssize_t>& shape,
                               std::size_t n) const {
    py::array out = new_array(dtype_, shape, n);
    if (n == 0) return out;
    const std::size_t bytes = n * meta_.value_bytes;
    const bool time =
        !raw_ && (form_ == Form::epoch || form_ == Form::epoch16 || form_ == Form::tt2000);
    if (form_ == Form::unknown || (form_ != Form::chars && meta_.num_elems != 1))
      fail(cdf::BAD_DATA_TYPE, h_->name, meta_.name);
    if (form_ == Form::chars && !raw_) {
      std::vector<std::uint8_t> text(bytes);
      check(with_file(*h_,
                      [&](cdf::File& f) {
                        return f.read_hyperslab(*var_, slab, cdf::Order::row_major, text);
                      }),
            *h_, meta_.name);
      // Each value decoded into its slot of the array: code points, then
      // zeros up to the width.
      const std::size_t width = meta_.value_bytes;
      auto* dst = static_cast<Py_UCS4*>(out.mutable_data());
      std::memset(dst, 0, n * width * sizeof(Py_UCS4));
      for (std::size_t i = 0; i < n; ++i) {
        const py::str s =
            decode(std::string_view(reinterpret_cast<const char*>(text.data()) + i * width, width));
        if (PyUnicode_AsUCS4(s.ptr(), dst + i * width, static_cast<Py_ssize_t>(width), 0) ==
            nullptr)
          throw py::error_already_set();
      }
      return out;
    }
    void* dst = out.mutable_data();
    bool outside = false;
    check(with_file(*h_,
                    [&](cdf::File& f) {
                      if (!time) {
                        return f.read_hyperslab(*var_, slab, cdf::Order::row_major,
                                                std::span(static_cast<std::uint8_t*>(dst), bytes));
                      }
                      // Converted as the values are placed.
                      return f.read_unix_ns(*var_, slab, cdf::Order::row_major,
                                            std::span(static_cast<std::int64_t*>(dst), n), outside);
                    }),
          *h_, meta_.name);
    if (outside && !warned_) {
      warned_ = true;
      const std::string message = h_->name + ": " + meta_.name +
                                  ": times outside the years 1678-2261 of datetime64[ns] read "
                                  "as NaT (.raw reads the stored values)";
      if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    }
    return out;
  }

  std::shared_ptr<Handle> h_;
  const cdf::Variable* var_;  // owned by h_->file; used only while it is open
  cdf::Variable meta_;        // a copy, for what is asked after a close
  bool raw_;
  Form form_;
  std::vector<long> shape_;
  std::vector<long> dims_;  // the CDF dimension of each axis after the first
  py::dtype dtype_;
  mutable bool warned_ = false;  // of times outside datetime64[ns]; changed with the GIL held
};

py::object File::get(const py::str& name) {
  PyObject* at = PyDict_GetItemWithError(by_name_.ptr(), name.ptr());
  if (at == nullptr) {
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    throw py::key_error(name);
  }
  if (closed()) throw py::value_error("I/O operation on a closed CDF file: " + h_->name);
  const auto i = py::cast<std::size_t>(py::handle(at));
  if (!made_[i]) made_[i] = py::cast(Variable(h_, vars_[i], false));
  return made_[i];
}

// The threads a File decodes compressed blocks on: None for the default
// (the processors this process may use), else an int of at least 1.
int thread_count(const py::object& threads) {
  if (threads.is_none()) return 0;
  if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads))
    throw py::type_error("cdfread.open: threads must be an int or None");
  const auto n = py::cast<long long>(threads);
  if (n < 1 || n > cdf::File::kMaxThreads)
    throw py::value_error("cdfread.open: threads must be from 1 to " +
                          std::to_string(cdf::File::kMaxThreads));
  return static_cast<int>(n);
}

// The memory a whole-file-compressed CDF's decoded image may take to be
// kept in memory: None for the default, else an int of at least 0.
cdf::OpenOptions open_options(const py::object& image_memory) {
  cdf::OpenOptions options;
  if (image_memory.is_none()) return options;
  if (!py::isinstance<py::int_>(image_memory) || py::isinstance<py::bool_>(image_memory))
    throw py::type_error("cdfread.open: image_memory must be an int or None");
  const auto n = py::cast<py::int_>(image_memory);
  if (py::cast<bool>(n.attr("__lt__")(0)))
    throw py::value_error("cdfread.open: image_memory must be 0 or more");
  // Any budget past what 64 bits hold keeps every image.
  options.image_memory = py::cast<bool>(n.attr("__ge__")(py::int_(UINT64_MAX)))
                             ? UINT64_MAX
                             : py::cast<std::uint64_t>(n);
  return options;
}

// Raises the error of a file that did not open: with the system's errno
// when the file is missing or cannot be read (so that FileNotFoundError and
// PermissionError catch it), and as not a CDF when it is shorter than the
// magic numbers.
[[noreturn]] void open_failed(cdf::Status s, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(name);
  // The names the reader tries: the name itself, then with an extension.
  bool found = false;
  for (const char* ext : {"", ".cdf", ".CDF", ".Cdf"}) {
    if (fs::exists(fs::path(name + ext), ec)) found = true;
  }
  if (!found) fail(s, name, {}, ENOENT);
  if (fs::is_directory(path, ec)) fail(s, name, {}, EISDIR);
  if (fs::exists(path, ec) && ::access(name.c_str(), R_OK) != 0) fail(s, name, {}, EACCES);
  const auto size = fs::file_size(path, ec);
  if (!ec && size < 8) fail(cdf::NOT_A_CDF_OR_NOT_SUPPORTED, name);
  fail(s, name);
}

std::unique_ptr<File> open(const py::object& source, const py::object& threads,
                           const py::object& image_memory) {
  const int n = thread_count(threads);
  const cdf::OpenOptions options = open_options(image_memory);
  std::unique_ptr<cdf::File> f;
  if (PyObject_CheckBuffer(source.ptr()) != 0) {
    const py::buffer_info b = py::cast<py::buffer>(source).request();
    if (b.ndim != 1 && b.size * b.itemsize != 0)
      throw py::type_error("cdfread.open: bytes of a CDF must be one-dimensional");
    const std::string name = "<memory>";
    cdf::Status s = cdf::CDF_OK;
    {
      py::gil_scoped_release nogil;
      s = cdf::File::open_memory(std::span(static_cast<const std::uint8_t*>(b.ptr),
                                           static_cast<std::size_t>(b.size * b.itemsize)),
                                 f, options);
    }
    // Fewer bytes than the magic numbers: not a CDF, rather than a short one.
    if (cdf::is_error(s) && b.size * b.itemsize < 8) s = cdf::NOT_A_CDF_OR_NOT_SUPPORTED;
    if (cdf::is_error(s)) fail(s, name);
    if (n != 0) (void)f->set_threads(n);  // in range: checked above
    return std::make_unique<File>(std::move(f), name);
  }
  const py::object path = py::module_::import("os").attr("fspath")(source);
  if (!py::isinstance<py::str>(path))
    throw py::type_error("cdfread.open takes a path (str or os.PathLike) or bytes");
  const auto name = py::cast<std::string>(path);
  cdf::Status s = cdf::CDF_OK;
  {
    py::gil_scoped_release nogil;
    s = cdf::File::open(name, f, options);
  }
  if (cdf::is_error(s)) open_failed(s, name);
  if (n != 0) (void)f->set_threads(n);
  return std::make_unique<File>(std::move(f), name);
}

}  // namespace

PYBIND11_MODULE(_cdfread, m) {
  m.doc() = "The compiled part of cdfread: files, variables and reads.";
  error_type = PyErr_NewExceptionWithDoc(
      "cdfread.Error",
      "A CDF file could not be read. `status` is the reader's status number; the message names "
      "the file. An OSError: for a file that is missing or cannot be read, `errno` and "
      "`filename` are set and the error is also a FileNotFoundError, PermissionError or "
      "IsADirectoryError.",
      PyExc_OSError, nullptr);
  if (error_type == nullptr) throw py::error_already_set();
  m.attr("Error") = py::handle(error_type);
  const auto both = [&](const char* name, PyObject* system) {
    py::tuple bases = py::make_tuple(py::handle(error_type), py::handle(system));
    PyObject* t = PyErr_NewException(name, bases.ptr(), nullptr);
    if (t == nullptr) throw py::error_already_set();
    return t;
  };
  not_found_type = both("cdfread.FileNotFoundError", PyExc_FileNotFoundError);
  permission_type = both("cdfread.PermissionError", PyExc_PermissionError);
  is_dir_type = both("cdfread.IsADirectoryError", PyExc_IsADirectoryError);
  // pybind11 takes a function of a std::exception_ptr by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ReadError& e) {
      PyObject* type = e.errno_value == ENOENT   ? not_found_type
                       : e.errno_value == EACCES ? permission_type
                       : e.errno_value == EISDIR ? is_dir_type
                                                 : error_type;
      py::object exc = py::handle(type)(e.message);
      exc.attr("status") = e.status;
      if (e.errno_value != 0) {
        exc.attr("errno") = e.errno_value;
        exc.attr("strerror") = std::strerror(e.errno_value);
        exc.attr("filename") = e.filename;
      }
      PyErr_SetObject(type, exc.ptr());
    }
  });

  py::class_<File>(m, "File", "An open CDF file: a mapping of variable names to Variables.")
      .def_property_readonly("name", &File::name)
      .def_property_readonly("closed", &File::closed)
      .def_property_readonly("info", &File::info,
                             "The file's facts as `cdfinfo --json` gives them, without the "
                             "attributes (those are `attrs` of the file and of each variable).")
      .def_property_readonly("attrs", &File::attrs,
                             "Global attributes: name -> list of entry values.")
      .def("close", &File::close)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](File& f, const py::args&) { f.close(); })
      .def("keys", &File::names)
      .def("__iter__", [](const File& f) { return py::iter(f.names()); })
      .def("__len__", [](const File& f) { return py::len(f.names()); })
      .def("__contains__", &File::contains)
      .def("__getitem__", &File::get)
      .def(
          "get",
          [](File& f, const py::object& name, const py::object& default_value) {
            return f.contains(name) ? f.get(py::str(name)) : default_value;
          },
          py::arg("name"), py::arg("default") = py::none())
      .def("values",
           [](File& f) {
             py::list out;
             for (py::handle n : f.names()) out.append(f.get(py::str(n)));
             return out;
           })
      .def("items",
           [](File& f) {
             py::list out;
             for (py::handle n : f.names()) out.append(py::make_tuple(n, f.get(py::str(n))));
             return out;
           })
      .def("__repr__", [](const File& f) {
        return "<cdfread.File " + py::repr(py::str(f.name())).cast<std::string>() + ">";
      });

  py::class_<Variable>(m, "Variable", "A variable of an open file, read by numpy-style indexing.")
      .def_property_readonly("name", &Variable::name)
      .def_property_readonly("shape", &Variable::shape)
      .def_property_readonly("ndim", &Variable::ndim)
      .def_property_readonly("dtype", &Variable::dtype)
      .def_property_readonly("type", &Variable::type)
      .def_property_readonly("record_varies", &Variable::record_varies)
      .def_property_readonly("attrs", &Variable::attrs)
      .def_property_readonly("raw", &Variable::raw,
                             "The same variable read as the stored numbers (its `attrs` too).")
      .def_property_readonly("pad", &Variable::pad,
                             "The value a record that is not stored reads as.")
      .def("__len__", &Variable::len)
      .def("__getitem__", &Variable::getitem)
      .def(
          "__array__",
          [](const Variable& v, const py::object& dtype, const py::object& /*copy*/) {
            py::object a = v.getitem(py::ellipsis());
            a = py::module_::import("numpy").attr("asarray")(a);
            return dtype.is_none() ? a : a.attr("astype")(dtype);
          },
          py::arg("dtype") = py::none(), py::arg("copy") = py::none())
      .def("__repr__", &Variable::repr);

  m.def("open", &open, py::arg("source"), py::kw_only(), py::arg("threads") = py::none(),
        py::arg("image_memory") = py::none(),
        "Opens a CDF file from a path or from bytes in memory. `threads`: the threads reads "
        "decode compressed blocks on (default: the processors this process may use). "
        "`image_memory`: the most bytes the decoded image of a whole-file-compressed CDF may "
        "take to be kept in memory, decoded once at open (default: 256 MiB); a larger one is "
        "decoded again as it is read.");
}
