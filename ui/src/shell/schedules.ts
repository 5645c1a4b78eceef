import { useState, type SetStateAction } from "react";
import { api, errorText } from "../bridge";
import type { ScheduledDownload } from "../bridge";
import { useStableHandlers } from "./useStable";

/** The scheduled downloads and the schedules view's status line. */
export function useSchedules() {
  const [scheduleList, setScheduleList] = useState<ScheduledDownload[]>([]);
  const [schedulesStatus, setSchedulesStatus] = useState<string | null>(null);
  // Why the stored schedules could not be listed: an empty list would read as "none".
  const [schedulesError, setSchedulesError] = useState<string | null>(null);

  const listed = (next: SetStateAction<ScheduledDownload[]>) => {
    setScheduleList(next);
    setSchedulesError(null);
  };
  const notListed = (error: unknown) => setSchedulesError(errorText(error, String(error)));
  const relist = () => api.listSchedules().then(listed, notListed);

  /** A change the core refused: the list shows what is stored again, and the status line says why. */
  const refused = (error: unknown) => {
    const text = errorText(error, "");
    if (text) setSchedulesStatus(text);
    void relist();
  };

  const handlers = useStableHandlers({
    setScheduleList: listed,
    notListed,
    setSchedulesStatus,
    refresh: relist,
    /** Entering the view: a fresh status line and list. */
    load() {
      setSchedulesStatus(null);
      void relist();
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

  return { scheduleList, schedulesStatus, schedulesError, ...handlers };
}
