#pragma once
// Each group of commands adds its bodies to the application's table.

namespace halvexa::commands {

class CommandTable;

// get_settings, save_settings, get_history, clear_history, get_download_stats.
void add_store_commands(CommandTable& table);
// open_file, open_folder, open_app_data_folder.
void add_file_commands(CommandTable& table);
// get_logs.
void add_log_commands(CommandTable& table);
// ffmpeg_get_media_info, tools_start_job, tools_cancel_job, ffmpeg_list_jobs,
// ffmpeg_clear_jobs, ffmpeg_remove_job.
void add_media_commands(CommandTable& table);
// analyze_urls, probe_audio_languages.
void add_analysis_commands(CommandTable& table);
// start_downloads, cancel_download, cancel_all, retry_download, retry_failed,
// pause_download, resume_download, reorder_queue, remove_download,
// clear_completed, get_queue.
void add_queue_commands(CommandTable& table);
// list_watched_playlists, watch_playlist, unwatch_playlist,
// set_watch_auto_download, get_watch_paused, set_watch_paused,
// set_watch_global_paused, check_watched_playlists.
void add_watch_commands(CommandTable& table);
// list_schedules, create_schedule, cancel_schedule, remove_schedule.
void add_schedule_commands(CommandTable& table);
// peek_deep_link_results, ack_deep_link_results.
void add_deep_link_commands(CommandTable& table);
// choose_file, choose_files, choose_download_directory, save_file.
void add_dialog_commands(CommandTable& table);
// export_link_list, export_history_pdf.
void add_export_commands(CommandTable& table);
// get_binary_versions, get_diagnostics.
void add_diagnostics_commands(CommandTable& table);
// check_ytdlp_update, update_ytdlp, clear_ytdlp_cache.
void add_ytdlp_update_commands(CommandTable& table);
// app_check_update, app_install_update.
void add_app_update_commands(CommandTable& table);

}  // namespace halvexa::commands
