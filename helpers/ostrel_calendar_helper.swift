// OSTREL Calendar Helper: reads and writes the user's calendars and reminders (EventKit) for
// the assistant, one request per run.
//
// Command line: MODE [PAYLOAD_PATH] OUTPUT_PATH. The payload is a JSON object; the reply, one
// JSON object with "ok" and the mode's members (or "detail"/"error" on failure), replaces the
// content of OUTPUT_PATH and is also printed on standard output.
//
// Built by the assistant with `swiftc ostrel_calendar_helper.swift -o ...` into the bundle
// "OSTREL Calendar Helper.app" and started through `open`, so that macOS records the calendar
// and reminders permission under this application's name.
import EventKit
import Foundation

typealias Reply = [String: Any]

let arguments = Array(CommandLine.arguments.dropFirst())
let store = EKEventStore()
let calendar = Calendar.current
let agendaHorizon: TimeInterval = 30 * 24 * 3600
let defaultEventDuration: TimeInterval = 3600

// MARK: - Reply

func write(_ reply: Reply, to path: String?) {
    let data = (try? JSONSerialization.data(withJSONObject: reply, options: [])) ?? Data("{\"ok\": false}".utf8)
    if let path = path {
        try? data.write(to: URL(fileURLWithPath: path))
    }
    FileHandle.standardOutput.write(data)
}

func failure(_ detail: String, error: String = "failed") -> Reply {
    return ["ok": false, "error": error, "detail": detail]
}

let permissionDenied: Reply = ["ok": false, "error": "permission_denied",
                               "detail": "Calendar or reminders permission was not granted."]

// MARK: - Permission

func requestAccess(to type: EKEntityType) -> Bool {
    let done = DispatchSemaphore(value: 0)
    var granted = false
    let completion: (Bool, Error?) -> Void = { ok, _ in
        granted = ok
        done.signal()
    }
    if #available(macOS 14.0, *) {
        if type == .event {
            store.requestFullAccessToEvents(completion: completion)
        } else {
            store.requestFullAccessToReminders(completion: completion)
        }
    } else {
        store.requestAccess(to: type, completion: completion)
    }
    done.wait()
    return granted
}

// MARK: - Dates

func formatter(_ format: String) -> DateFormatter {
    let f = DateFormatter()
    f.locale = Locale(identifier: "en_US_POSIX")
    f.timeZone = TimeZone.current
    f.dateFormat = format
    return f
}

let localDateTimeFormats = ["yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd'T'HH:mm", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"]
let dateOnlyFormat = "yyyy-MM-dd"

// A date-time with an offset, a local date-time, or a date alone (then `dateOnly` is true).
func parseDate(_ text: String) -> (date: Date, dateOnly: Bool)? {
    let value = text.trimmingCharacters(in: .whitespacesAndNewlines)
    if value.isEmpty { return nil }
    let iso = ISO8601DateFormatter()
    for options: ISO8601DateFormatter.Options in [[.withInternetDateTime, .withFractionalSeconds], [.withInternetDateTime]] {
        iso.formatOptions = options
        if let date = iso.date(from: value) { return (date, false) }
    }
    for format in ["yyyy-MM-dd'T'HH:mmXXXXX", "yyyy-MM-dd'T'HH:mm:ssXXXXX"] {
        if let date = formatter(format).date(from: value) { return (date, false) }
    }
    for format in localDateTimeFormats {
        if let date = formatter(format).date(from: value) { return (date, false) }
    }
    if let date = formatter(dateOnlyFormat).date(from: value) { return (calendar.startOfDay(for: date), true) }
    return nil
}

func seconds(_ date: Date) -> Int { return Int(date.timeIntervalSince1970) }

// MARK: - Records

func record(_ event: EKEvent) -> Reply {
    return [
        "start_ts": seconds(event.startDate),
        "end_ts": seconds(event.endDate),
        "calendar": event.calendar?.title ?? "",
        "title": event.title ?? "",
        "location": event.location ?? "",
        "all_day": event.isAllDay,
    ]
}

func record(_ reminder: EKReminder) -> Reply {
    var due = 0
    var allDay = false
    if let components = reminder.dueDateComponents, let date = calendar.date(from: components) {
        due = seconds(date)
        allDay = components.hour == nil
    }
    return [
        "title": reminder.title ?? "",
        "list_name": reminder.calendar?.title ?? "",
        "notes": reminder.notes ?? "",
        "completed": reminder.isCompleted,
        "priority": reminder.priority,
        "due_ts": due,
        "all_day": allDay,
    ]
}

// MARK: - Payload

func text(_ payload: Reply, _ key: String) -> String {
    return (payload[key] as? String ?? "").trimmingCharacters(in: .whitespacesAndNewlines)
}

func flag(_ payload: Reply, _ key: String) -> Bool {
    return payload[key] as? Bool ?? false
}

func readPayload(_ path: String?) -> Reply? {
    guard let path = path else { return [:] }
    guard let data = FileManager.default.contents(atPath: path),
          let object = try? JSONSerialization.jsonObject(with: data, options: []) as? Reply else { return nil }
    return object
}

func findCalendar(named name: String, for type: EKEntityType) -> EKCalendar? {
    let wanted = name.lowercased()
    return store.calendars(for: type).first { $0.title.lowercased() == wanted }
}

// MARK: - Calendar modes

func events(from start: Date, to end: Date, in calendars: [EKCalendar]? = nil) -> [EKEvent] {
    let predicate = store.predicateForEvents(withStart: start, end: end, calendars: calendars)
    return store.events(matching: predicate).sorted { $0.startDate < $1.startDate }
}

func listEvents(mode: String, payload: Reply) -> Reply {
    let now = Date()
    let today = calendar.startOfDay(for: now)
    let start: Date
    let end: Date
    switch mode {
    case "today":
        start = today
        end = calendar.date(byAdding: .day, value: 1, to: today)!
    case "tomorrow":
        start = calendar.date(byAdding: .day, value: 1, to: today)!
        end = calendar.date(byAdding: .day, value: 2, to: today)!
    case "week":
        start = today
        end = calendar.date(byAdding: .day, value: 7, to: today)!
    case "range":
        guard let from = parseDate(text(payload, "start_iso"))?.date,
              let to = parseDate(text(payload, "end_iso"))?.date, from < to else {
            return failure("Takvim araligi okunamadi.")
        }
        start = from
        end = to
    default:  // next, agenda
        start = now
        end = now.addingTimeInterval(agendaHorizon)
    }
    return ["ok": true, "events": events(from: start, to: end).map { record($0) }]
}

func createEvent(_ payload: Reply) -> Reply {
    let title = text(payload, "title")
    guard !title.isEmpty else { return failure("Etkinlik basligi bos.") }
    guard let start = parseDate(text(payload, "start_iso")) else {
        return failure("Baslangic tarihi okunamadi: \(text(payload, "start_iso"))")
    }
    let allDay = flag(payload, "all_day") || start.dateOnly
    var end: Date
    if text(payload, "end_iso").isEmpty {
        end = allDay ? calendar.date(byAdding: .day, value: 1, to: start.date)! : start.date.addingTimeInterval(defaultEventDuration)
    } else if let parsed = parseDate(text(payload, "end_iso")) {
        end = parsed.date
    } else {
        return failure("Bitis tarihi okunamadi: \(text(payload, "end_iso"))")
    }
    if end <= start.date { end = start.date.addingTimeInterval(defaultEventDuration) }

    let event = EKEvent(eventStore: store)
    event.title = title
    event.startDate = start.date
    event.endDate = end
    event.isAllDay = allDay
    let notes = text(payload, "notes")
    if !notes.isEmpty { event.notes = notes }
    let location = text(payload, "location")
    if !location.isEmpty { event.location = location }
    let calendarName = text(payload, "calendar_name")
    if calendarName.isEmpty {
        guard let fallback = store.defaultCalendarForNewEvents else { return failure("Varsayilan takvim bulunamadi.") }
        event.calendar = fallback
    } else {
        guard let named = findCalendar(named: calendarName, for: .event) else {
            return failure("Takvim bulunamadi: \(calendarName)")
        }
        event.calendar = named
    }
    do {
        try store.save(event, span: .thisEvent, commit: true)
    } catch {
        return failure("Etkinlik kaydedilemedi: \(error.localizedDescription)")
    }
    return ["ok": true, "created": record(event)]
}

func deleteEvent(_ payload: Reply) -> Reply {
    let title = text(payload, "title")
    guard !title.isEmpty else { return failure("Etkinlik basligi bos.") }
    var calendars: [EKCalendar]? = nil
    let calendarName = text(payload, "calendar_name")
    if !calendarName.isEmpty {
        guard let named = findCalendar(named: calendarName, for: .event) else {
            return failure("Takvim bulunamadi: \(calendarName)")
        }
        calendars = [named]
    }
    let now = Date()
    var from = now.addingTimeInterval(-30 * 24 * 3600)
    var to = now.addingTimeInterval(365 * 24 * 3600)
    var exactStart: Date? = nil
    let startText = text(payload, "start_iso")
    if !startText.isEmpty {
        guard let start = parseDate(startText) else { return failure("Baslangic tarihi okunamadi: \(startText)") }
        if start.dateOnly {
            from = start.date
            to = calendar.date(byAdding: .day, value: 1, to: start.date)!
        } else {
            exactStart = start.date
            from = start.date.addingTimeInterval(-24 * 3600)
            to = start.date.addingTimeInterval(24 * 3600)
        }
    }
    let wanted = title.lowercased()
    let matches = events(from: from, to: to, in: calendars).filter { event in
        guard (event.title ?? "").trimmingCharacters(in: .whitespacesAndNewlines).lowercased() == wanted else { return false }
        if let exact = exactStart { return abs(event.startDate.timeIntervalSince(exact)) < 60 }
        return true
    }
    if matches.isEmpty { return failure("Bu baslikla silinecek etkinlik bulunamadi: \(title)") }
    if matches.count > 1 && !flag(payload, "delete_all_matches") {
        var reply = failure("Bu baslikla birden fazla etkinlik var; baslangic tarihini ver veya hepsini sil.")
        reply["matches"] = matches.map { record($0) }
        return reply
    }
    let first = record(matches[0])
    do {
        for event in matches { try store.remove(event, span: .thisEvent, commit: false) }
        try store.commit()
    } catch {
        return failure("Etkinlik silinemedi: \(error.localizedDescription)")
    }
    return ["ok": true, "deleted": first]
}

// MARK: - Reminder modes

func fetchReminders(_ predicate: NSPredicate) -> [EKReminder] {
    let done = DispatchSemaphore(value: 0)
    var found: [EKReminder] = []
    _ = store.fetchReminders(matching: predicate) { reminders in
        found = reminders ?? []
        done.signal()
    }
    done.wait()
    return found
}

func dueDate(_ reminder: EKReminder) -> Date? {
    guard let components = reminder.dueDateComponents else { return nil }
    return calendar.date(from: components)
}

func listReminders(_ payload: Reply) -> Reply {
    var lists: [EKCalendar]? = nil
    let listName = text(payload, "list_name")
    if !listName.isEmpty {
        guard let named = findCalendar(named: listName, for: .reminder) else {
            return failure("Animsatici listesi bulunamadi: \(listName)")
        }
        lists = [named]
    }
    let limit = min(20, max(1, payload["limit"] as? Int ?? 8))
    let now = Date()
    let today = calendar.startOfDay(for: now)
    let predicate: NSPredicate
    switch text(payload, "query") {
    case "today":
        predicate = store.predicateForIncompleteReminders(
            withDueDateStarting: today, ending: calendar.date(byAdding: .day, value: 1, to: today)!, calendars: lists)
    case "overdue":
        predicate = store.predicateForIncompleteReminders(withDueDateStarting: nil, ending: now, calendars: lists)
    case "all":
        predicate = store.predicateForIncompleteReminders(withDueDateStarting: nil, ending: nil, calendars: lists)
    default:  // next, upcoming
        predicate = store.predicateForIncompleteReminders(withDueDateStarting: now, ending: nil, calendars: lists)
    }
    var reminders = fetchReminders(predicate)
    if text(payload, "query") == "overdue" {
        reminders = reminders.filter { (dueDate($0) ?? .distantFuture) < now }
    }
    reminders.sort { (dueDate($0) ?? .distantFuture) < (dueDate($1) ?? .distantFuture) }
    return ["ok": true, "reminders": reminders.prefix(limit).map { record($0) }]
}

func priorityValue(_ text: String) -> Int {
    switch text.lowercased() {
    case "high", "yuksek", "yüksek": return 1
    case "medium", "orta": return 5
    case "low", "dusuk", "düşük": return 9
    default: return min(9, max(0, Int(text) ?? 0))
    }
}

func createReminder(_ payload: Reply) -> Reply {
    let title = text(payload, "title")
    guard !title.isEmpty else { return failure("Animsatici basligi bos.") }
    let reminder = EKReminder(eventStore: store)
    reminder.title = title
    let notes = text(payload, "notes")
    if !notes.isEmpty { reminder.notes = notes }
    reminder.priority = priorityValue(text(payload, "priority"))
    let listName = text(payload, "list_name")
    if listName.isEmpty {
        guard let fallback = store.defaultCalendarForNewReminders() else {
            return failure("Varsayilan animsatici listesi bulunamadi.")
        }
        reminder.calendar = fallback
    } else {
        guard let named = findCalendar(named: listName, for: .reminder) else {
            return failure("Animsatici listesi bulunamadi: \(listName)")
        }
        reminder.calendar = named
    }
    let dueText = text(payload, "due_iso")
    if !dueText.isEmpty {
        guard let due = parseDate(dueText) else { return failure("Animsatici tarihi okunamadi: \(dueText)") }
        if flag(payload, "all_day") || due.dateOnly {
            reminder.dueDateComponents = calendar.dateComponents([.year, .month, .day], from: due.date)
        } else {
            reminder.dueDateComponents = calendar.dateComponents([.year, .month, .day, .hour, .minute], from: due.date)
            reminder.addAlarm(EKAlarm(absoluteDate: due.date))
        }
    }
    do {
        try store.save(reminder, commit: true)
    } catch {
        return failure("Animsatici kaydedilemedi: \(error.localizedDescription)")
    }
    return ["ok": true, "created": record(reminder)]
}

// MARK: - Main

func handle(mode: String, payload: Reply) -> Reply {
    let calendarModes = ["today", "tomorrow", "week", "next", "agenda", "range", "create_event", "delete_event"]
    let reminderModes = ["reminders_list", "create_reminder"]
    guard calendarModes.contains(mode) || reminderModes.contains(mode) else {
        return failure("Bilinmeyen mod: \(mode)", error: "unknown_mode")
    }
    guard requestAccess(to: calendarModes.contains(mode) ? .event : .reminder) else { return permissionDenied }
    switch mode {
    case "create_event": return createEvent(payload)
    case "delete_event": return deleteEvent(payload)
    case "reminders_list": return listReminders(payload)
    case "create_reminder": return createReminder(payload)
    default: return listEvents(mode: mode, payload: payload)
    }
}

guard arguments.count == 2 || arguments.count == 3 else {
    write(failure("Kullanim: MODE [PAYLOAD] OUTPUT", error: "usage"), to: arguments.last)
    exit(2)
}
let outputPath = arguments.last!
guard let payload = readPayload(arguments.count == 3 ? arguments[1] : nil) else {
    write(failure("Istek dosyasi okunamadi.", error: "bad_payload"), to: outputPath)
    exit(1)
}
write(handle(mode: arguments[0], payload: payload), to: outputPath)
exit(0)
