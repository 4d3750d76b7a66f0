// OSTREL Screen Helper: captures the frontmost application's front window into a PNG in the
// temporary folder and answers with one JSON object.
//
//   ostrel-screen-helper capture_active_window OUTPUT_JSON
//
// The reply is written to OUTPUT_JSON and printed on standard output:
//   {"ok": true, "image_path": "...", "owner_name": "...", "window_title": "...",
//    "bounds": {"x": 0, "y": 0, "width": 0, "height": 0}}
//   {"ok": false, "error": "permission_denied", "detail": "Screen recording permission ..."}
// ScreenCaptureKit takes the picture on macOS 14 and later; earlier systems use
// CGWindowListCreateImage, looked up at run time because newer SDKs no longer declare it.

import AppKit
import CoreGraphics
import Foundation
import ImageIO
#if canImport(ScreenCaptureKit)
import ScreenCaptureKit
#endif

struct Failure: Error {
    let code: String
    let detail: String
}

func reply(_ object: [String: Any], to path: String?) {
    var text = "{\"ok\":false,\"detail\":\"reply could not be encoded\"}"
    if let data = try? JSONSerialization.data(withJSONObject: object, options: []),
       let encoded = String(data: data, encoding: .utf8) {
        text = encoded
    }
    if let path = path {
        try? text.write(toFile: path, atomically: false, encoding: .utf8)
    }
    print(text)
}

func fail(_ failure: Failure, to path: String?) -> Never {
    reply(["ok": false, "error": failure.code, "detail": failure.detail], to: path)
    exit(1)
}

struct FrontWindow {
    let id: CGWindowID
    let owner: String
    let title: String
    let bounds: CGRect
}

func frontWindow() throws -> FrontWindow {
    guard let app = NSWorkspace.shared.frontmostApplication else {
        throw Failure(code: "no_window", detail: "No frontmost application.")
    }
    let options: CGWindowListOption = [.optionOnScreenOnly, .excludeDesktopElements]
    guard let list = CGWindowListCopyWindowInfo(options, kCGNullWindowID) as? [[String: Any]] else {
        throw Failure(code: "no_window", detail: "The window list is not available.")
    }
    // The list runs front to back; the first normal-layer window of the application is its front window.
    for info in list {
        guard let pid = info[kCGWindowOwnerPID as String] as? Int32, pid == app.processIdentifier,
              let layer = info[kCGWindowLayer as String] as? Int, layer == 0,
              let number = info[kCGWindowNumber as String] as? UInt32,
              let boundsInfo = info[kCGWindowBounds as String] as? NSDictionary,
              let bounds = CGRect(dictionaryRepresentation: boundsInfo as CFDictionary),
              bounds.width > 1, bounds.height > 1 else { continue }
        let title = info[kCGWindowName as String] as? String ?? ""
        return FrontWindow(id: CGWindowID(number), owner: app.localizedName ?? "", title: title, bounds: bounds)
    }
    throw Failure(code: "no_window", detail: "The frontmost application has no visible window.")
}

func captureWithScreenCaptureKit(_ window: FrontWindow) throws -> CGImage? {
    #if canImport(ScreenCaptureKit)
    if #available(macOS 14.0, *) {
        let done = DispatchSemaphore(value: 0)
        var image: CGImage?
        var failure: Error?
        SCShareableContent.getExcludingDesktopWindows(false, onScreenWindowsOnly: true) { content, error in
            guard let content = content,
                  let target = content.windows.first(where: { $0.windowID == window.id }) else {
                failure = error
                done.signal()
                return
            }
            let filter = SCContentFilter(desktopIndependentWindow: target)
            let configuration = SCStreamConfiguration()
            let scale = CGFloat(filter.pointPixelScale)
            configuration.width = max(1, Int(target.frame.width * scale))
            configuration.height = max(1, Int(target.frame.height * scale))
            configuration.showsCursor = false
            SCScreenshotManager.captureImage(contentFilter: filter, configuration: configuration) { picture, error in
                image = picture
                failure = error
                done.signal()
            }
        }
        if done.wait(timeout: .now() + 15) == .timedOut {
            throw Failure(code: "timeout", detail: "ScreenCaptureKit did not answer in time.")
        }
        if let failure = failure {
            throw Failure(code: "capture_failed", detail: "ScreenCaptureKit: \(failure.localizedDescription)")
        }
        return image
    }
    #endif
    return nil
}

typealias WindowListCreateImage = @convention(c) (CGRect, UInt32, UInt32, UInt32) -> Unmanaged<CGImage>?

func captureWithWindowList(_ window: FrontWindow) -> CGImage? {
    guard let symbol = dlsym(UnsafeMutableRawPointer(bitPattern: -2), "CGWindowListCreateImage") else { return nil }
    let create = unsafeBitCast(symbol, to: WindowListCreateImage.self)
    let includingWindow: UInt32 = 1 << 3  // kCGWindowListOptionIncludingWindow
    let boundsIgnoreFraming: UInt32 = 1 << 0  // kCGWindowImageBoundsIgnoreFraming
    let bestResolution: UInt32 = 1 << 3  // kCGWindowImageBestResolution
    return create(.null, includingWindow, window.id, boundsIgnoreFraming | bestResolution)?.takeRetainedValue()
}

func writePNG(_ image: CGImage) throws -> String {
    let name = "ostrel-screen-\(UUID().uuidString).png"
    let path = (NSTemporaryDirectory() as NSString).appendingPathComponent(name)
    // Created empty with owner-only access before the picture goes in.
    guard FileManager.default.createFile(atPath: path, contents: nil, attributes: [.posixPermissions: 0o600]) else {
        throw Failure(code: "write_failed", detail: "The capture file could not be created.")
    }
    let url = URL(fileURLWithPath: path) as CFURL
    guard let destination = CGImageDestinationCreateWithURL(url, "public.png" as CFString, 1, nil) else {
        try? FileManager.default.removeItem(atPath: path)
        throw Failure(code: "write_failed", detail: "The PNG writer is not available.")
    }
    CGImageDestinationAddImage(destination, image, nil)
    guard CGImageDestinationFinalize(destination) else {
        try? FileManager.default.removeItem(atPath: path)
        throw Failure(code: "write_failed", detail: "The PNG could not be written.")
    }
    return path
}

let arguments = CommandLine.arguments
let outputPath: String? = arguments.count >= 3 ? arguments[2] : nil
guard arguments.count == 3, arguments[1] == "capture_active_window" else {
    fail(Failure(code: "bad_arguments", detail: "Usage: ostrel-screen-helper capture_active_window OUTPUT_JSON"),
         to: outputPath)
}

if !CGPreflightScreenCaptureAccess() {
    // Asks once; the system records the answer under this helper's name.
    if !CGRequestScreenCaptureAccess() {
        fail(Failure(code: "permission_denied", detail: "Screen recording permission is not granted."), to: outputPath)
    }
}

do {
    let window = try frontWindow()
    guard let image = try captureWithScreenCaptureKit(window) ?? captureWithWindowList(window) else {
        throw Failure(code: "capture_failed", detail: "The window could not be captured.")
    }
    let path = try writePNG(image)
    reply([
        "ok": true,
        "image_path": path,
        "owner_name": window.owner,
        "window_title": window.title,
        "bounds": ["x": window.bounds.origin.x, "y": window.bounds.origin.y,
                   "width": window.bounds.width, "height": window.bounds.height],
    ], to: outputPath)
    exit(0)
} catch let failure as Failure {
    fail(failure, to: outputPath)
} catch {
    fail(Failure(code: "capture_failed", detail: error.localizedDescription), to: outputPath)
}
