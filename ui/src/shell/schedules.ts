import { useState } from "react";
import { api, errorText } from "../bridge";
import type { ScheduledDownload } from "../bridge";
import { useStableHandlers } from "./useStable";

const noop = () => {};

/** The scheduled downloads and the schedules view's status line. */
export function useSchedules() {
  const [scheduleList, setScheduleList] = useState<ScheduledDownload[]>([]);
  const [schedulesStatus, setSchedulesStatus] = useState<string | null>(null);

  /** A change the core refused: the list shows what is stored again, and the status line says why. */
  const refused = (error: unknown) => {
    const text = errorText(error, "");
    if (text) setSchedulesStatus(text);
    api.listSchedules().then(setScheduleList, noop);
  };

  const handlers = useStableHandlers({
    setScheduleList,
    setSchedulesStatus,
    refresh: () => api.listSchedules().then(setScheduleList, noop),
    /** Entering the view: a fresh status line and list. */
    load() {
      setSchedulesStatus(null);
      api.listSchedules().then(setScheduleList, noop);
    },
    cancel(id: string) {
      setScheduleList((prev) => prev.map((s) => (s.id === id ? { ...s, status: "cancelled" } : s)));
      api.cancelSchedule(id).catch(refused);
    },
    remove(id: string) {
      setScheduleList((prev) => prev.filter((s) => s.id !== id));
      api.removeSchedule(id).catch(refused);
    },
  });

  return { scheduleList, schedulesStatus, ...handlers };
}
