#include "capture/recording/CaptureChannel.h"

#include "audio/AudioChunkNames.h"
#include "session/l10n/L10n.h"

namespace velnote {

std::string CaptureAlertText::localized() const {
    return L10n::isJapanese() ? japanese : english;
}

namespace {

constexpr CaptureTexts kMicrophone{
    .chunkPrefix = AudioChunkNames::micPrefix,
    .dirFailed = "[MicCapture] failed to create audio directory: {}",
    .createFailed = "[MicCapture] failed to create audio file at {}: {}",
    .opened = "[MicCapture] opened new chunk {} format={}",
    .writeFailed = "[MicCapture] write error: {}",
    .silentDropped = "[MicCapture] silent chunk dropped index={} rms={}",
    .removeFailed = "[MicCapture] failed to remove silent chunk: {}",
    .convertFailed = "[MicCapture] failed to convert audio buffer: src={} dst={}",
    .gapKept = "[MicCapture] {:.2f} s without audio before this stream, kept as a gap",
    .lostKept = "[MicCapture] {:.2f} s the sound server dropped while the capture was behind, kept as a gap",
    .folderGone = "[MicCapture] the session folder {} is gone: it is made again for the chunks that follow",
    .createAlert =
        {"マイク音声の保存ファイル作成に失敗しました。ディスクの空き容量やフォルダの書き込み権限を確認してく"
         "ださい。",
         "Failed to create microphone audio file. Please check your disk space or folder write permissions."},
    .writeAlert =
        {"マイク音声の保存に失敗しました。ディスクの空き容量やフォルダの書き込み権限を確認してください。",
         "Failed to save microphone audio. Please check your disk space or folder write permissions."},
    .stoppedAlert =
        {"マイク音声の録音が止まりました。サウンドサーバーに接続できないか、録音を開始できません。再び録音で"
         "きる"
         "ようになると自動的に再開します。",
         "Microphone recording stopped: the sound server cannot be reached or refused the recording. It "
         "resumes by itself as soon as it can."},
    .resumedNotice = {"マイク音声の録音を再開しました。", "Microphone recording resumed."},
    .savedAgainNotice = {"マイク音声を再び保存できるようになりました。",
                         "Microphone audio is being saved again."},
    .folderGoneAlert = {"録音中にセッションフォルダが移動または削除されました。これ以降のマイク音声は元の"
                        "名前の新しいフォルダに保存されます。",
                        "The session folder was moved or deleted during the recording. The microphone audio "
                        "from now on is saved in a new folder under its old name."},
};

constexpr CaptureTexts kSystemAudio{
    .chunkPrefix = AudioChunkNames::sysPrefix,
    .dirFailed = "SystemAudioCapture: failed to create audio dir: {}",
    .createFailed = "[SysCapture] failed to create audio file at {}: {}",
    .opened = "[SysCapture] opened new chunk {} format={}",
    .writeFailed = "SystemAudioCapture write error: {}",
    .silentDropped = "[SysCapture] silent chunk dropped index={} rms={}",
    .removeFailed = "[SysCapture] failed to remove silent chunk: {}",
    .convertFailed = "[SysCapture] convert failed: src={} dst={}",
    .gapKept = "[SysCapture] {:.2f} s without audio before this stream, kept as a gap",
    .lostKept = "[SysCapture] {:.2f} s the sound server dropped while the capture was behind, kept as a gap",
    .folderGone = "[SysCapture] the session folder {} is gone: it is made again for the chunks that follow",
    .createAlert =
        {"システム音声の保存ファイル作成に失敗しました。ディスクの空き容量やフォルダの書き込み権限を確認して"
         "ください。",
         "Failed to create system audio file. Please check your disk space or folder write permissions."},
    .writeAlert =
        {"システム音声の保存に失敗しました。ディスクの空き容量やフォルダの書き込み権限を確認してください。",
         "Failed to save system audio. Please check your disk space or folder write permissions."},
    .stoppedAlert =
        {"システム音声の録音が止まりました。サウンドサーバーに接続できないか、録音を開始できません。再び録音"
         "で"
         "きるようになると自動的に再開します。",
         "System audio recording stopped: the sound server cannot be reached or refused the recording. It "
         "resumes by itself as soon as it can."},
    .resumedNotice = {"システム音声の録音を再開しました。", "System audio recording resumed."},
    .savedAgainNotice = {"システム音声を再び保存できるようになりました。",
                         "System audio is being saved again."},
    .folderGoneAlert = {"録音中にセッションフォルダが移動または削除されました。これ以降のシステム音声は元"
                        "の名前の新しいフォルダに保存されます。",
                        "The session folder was moved or deleted during the recording. The system audio "
                        "from now on is saved in a new folder under its old name."},
};

} // namespace

const CaptureTexts& captureTexts(CaptureChannel channel) {
    return channel == CaptureChannel::microphone ? kMicrophone : kSystemAudio;
}

} // namespace velnote
