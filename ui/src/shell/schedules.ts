import { useState } from "react";
import { api } from "../bridge";
import type { ScheduledDownload } from "../bridge";
import { useStableHandlers } from "./useStable";

const noop = () => {};

/** The scheduled downloads and the schedules view's status line. */
export function useSchedules() {
  const [scheduleList, setScheduleList] = useState<ScheduledDownload[]>([]);
  const [schedulesStatus, setSchedulesStatus] = useState<string | null>(null);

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
      api.cancelSchedule(id).catch(noop);
    },
    remove(id: string) {
      setScheduleList((prev) => prev.filter((s) => s.id !== id));
      api.removeSchedule(id).catch(noop);
    },
  });

  return { scheduleList, schedulesStatus, ...handlers };
}
