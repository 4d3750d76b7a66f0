#pragma once
// Records the addresses that QDesktopServices::openUrl hands to the platform, in place of the
// platform's handler (QDesktopServices::setUrlHandler(scheme, &recorder, "open")).
#include <QObject>
#include <QUrl>

#include <vector>

namespace ostrel::testing {

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace ostrel::testing
