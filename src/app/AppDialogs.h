// The dialogs of the desktop program behind one interface: message boxes,
// the one-line input dialog, the folder chooser, the open and save dialogs,
// the About box and the help page. The windows ask TDialogs for every modal
// dialog, so tests hand in scripted answers instead of waiting for a user.
#pragma once

#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "BatchHost.h"
#include "ICOLoader.h"

// The folder chooser's own text, shown when a caller gives none.
inline constexpr const char* BrowseFolderText = "Select folder:";

class QWidget;

// What an open or save dialog starts with.
struct TFileDialogOptions {
  std::string Filter;       // "Batch script (*.bsc)|*.bsc": description|mask pairs
  std::string InitialDir;   // the folder it starts in (may be empty)
  std::string FileName;     // the name preselected (may be empty)
  std::string DefaultExt;   // appended to a name typed without extension ("bsc")
};

class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // A message of the given kind; Error and Information answer Ok,
  // Confirmation answers Yes, No or Cancel (also when closed).
  virtual TMessageResult Message(QWidget* parent, TMessageKind kind, const std::string& text) = 0;
  // One line of text: the edited text, or nothing when cancelled. The width
  // is in dialog units (a quarter of the average character width).
  virtual std::optional<std::string> InputQuery(QWidget* parent, const std::string& caption,
                                                const std::string& prompt,
                                                const std::string& text, int width) = 0;
  // A folder chooser showing prompt (BrowseFolderText when empty) and
  // starting in folder: the chosen folder, or nothing.
  virtual std::optional<std::string> BrowseFolder(QWidget* parent, const std::string& prompt,
                                                  const std::string& folder) = 0;
  // An existing file to open, or nothing.
  virtual std::optional<std::string> OpenFile(QWidget* parent,
                                              const TFileDialogOptions& options) = 0;
  // A file to write (the user confirmed overwriting it), or nothing.
  virtual std::optional<std::string> SaveFile(QWidget* parent,
                                              const TFileDialogOptions& options) = 0;
  // The About box.
  virtual void About(QWidget* parent) = 0;
  // Opens a web address with the desktop's handler; false when none could.
  virtual bool OpenUrl(const std::string& url) = 0;
  // The icon selection dialog ("Select icon to import from file"): lists the
  // images of an icon file and lets the user pick one and the key colour;
  // nothing when cancelled.
  virtual std::optional<TIconSelection> SelectIcon(QWidget* parent, const std::vector<TIconChoiceItem>& images,
                                                   std::uint32_t keyColor) = 0;
};

// The dialogs of the toolkit.
class TQtDialogs : public TDialogs {
 public:
  TMessageResult Message(QWidget* parent, TMessageKind kind, const std::string& text) override;
  std::optional<std::string> InputQuery(QWidget* parent, const std::string& caption,
                                        const std::string& prompt, const std::string& text,
                                        int width) override;
  std::optional<std::string> BrowseFolder(QWidget* parent, const std::string& prompt,
                                          const std::string& folder) override;
  std::optional<std::string> OpenFile(QWidget* parent, const TFileDialogOptions& options) override;
  std::optional<std::string> SaveFile(QWidget* parent, const TFileDialogOptions& options) override;
  void About(QWidget* parent) override;
  bool OpenUrl(const std::string& url) override;
  std::optional<TIconSelection> SelectIcon(QWidget* parent, const std::vector<TIconChoiceItem>& images,
                                           std::uint32_t keyColor) override;
};

// A name typed without extension gets "." + extension; a name with one stays.
std::string AddDefaultExtension(const std::string& fileName, const std::string& extension);

// The program's title, version and the libraries it is built on.
std::string AboutText();
