; The Windows installer of kelp-amp: both programs into Program Files, the server as the
; automatic-start service "kelp-amp" (restarted on failure), its settings and logs in
; %ProgramData%\kelp-amp (kept on uninstall), Start-menu entries, and on request the
; program folder on PATH and a firewall rule for the three ports on private networks.
;
; makensis -DVERSION=1.2.3 -DSTAGE=<folder with the programs, README.txt and
;          kelp-amp.conf> -DOUTFILE=<setup.exe> kelp-amp.nsi
; Silent: setup.exe /S [/PATH] [/FIREWALL] [/D=C:\install\folder]; uninstall.exe /S.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS Win10

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "StrFunc.nsh"
!include "WordFunc.nsh"
${StrStr}

!define PRODUCT "kelp-amp"
!define SERVICE "kelp-amp"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kelp-amp"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; The folder of settings and logs, under %ProgramData% (SetShellVarContext all).
!define DATA "$APPDATA\kelp-amp"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "${PRODUCT} maintainers"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Runs a command without a window; its output goes to the details list.
!macro Run command
  nsExec::ExecToLog '${command}'
  Pop $0
!macroend

; Stops the service if it exists and waits (up to 30 s) until it has stopped, so the
; program files are free to be replaced or removed.
!macro StopService un
Function ${un}StopService
  nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
  Pop $0
  Pop $1
  ${If} $0 != 0
    Return  ; no such service
  ${EndIf}
  !insertmacro Run '"$SYSDIR\sc.exe" stop ${SERVICE}'
  StrCpy $2 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $0
    Pop $1
    !if "${un}" == ""
      ${StrStr} $3 $1 "STOPPED"
    !else
      ${UnStrStr} $3 $1 "STOPPED"
    !endif
    ${If} $3 != ""
    ${OrIf} $0 != 0
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $2 $2 + 1
  ${LoopUntil} $2 >= 60
FunctionEnd
!macroend
!insertmacro StopService ""
${UnStrStr}
!insertmacro StopService "un."

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "kelp-amp server and kelpctl" SecMain
  SectionIn RO
  ; An upgrade: the running service lets go of its files first.
  Call StopService

  SetOutPath "$INSTDIR"
  File "${STAGE}\kelp-amp.exe"
  File "${STAGE}\kelpctl.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Settings and logs: SYSTEM and Administrators only (the settings will hold secrets).
  ; An existing settings file is the user's and stays as it is.
  CreateDirectory "${DATA}"
  !insertmacro Run '"$SYSDIR\icacls.exe" "${DATA}" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F'
  ${IfNot} ${FileExists} "${DATA}\kelp-amp.conf"
    SetOutPath "${DATA}"
    File "${STAGE}\kelp-amp.conf"
    SetOutPath "$INSTDIR"
  ${EndIf}

  ; The service: created on the first install, brought up to date on an upgrade.
  !insertmacro Run '"$SYSDIR\sc.exe" create ${SERVICE} binPath= "\"$INSTDIR\kelp-amp.exe\" --service" start= auto DisplayName= "kelp-amp amplifier server"'
  ${If} $0 != 0
    !insertmacro Run '"$SYSDIR\sc.exe" config ${SERVICE} binPath= "\"$INSTDIR\kelp-amp.exe\" --service" start= auto'
  ${EndIf}
  !insertmacro Run '"$SYSDIR\sc.exe" description ${SERVICE} "gRPC kelp.Greeter on 5001, device log on 3490, MQTT on 1883. Settings and logs: ${DATA}"'
  ; Restart on failure (a crash, or an exit with a non-zero status), like systemd's
  ; Restart=on-failure; the count resets after a day.
  !insertmacro Run '"$SYSDIR\sc.exe" failure ${SERVICE} reset= 86400 actions= restart/2000/restart/5000/restart/30000'
  !insertmacro Run '"$SYSDIR\sc.exe" failureflag ${SERVICE} 1'

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\kelp-amp README.lnk" "$INSTDIR\README.txt"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\kelp-amp logs and settings.lnk" "${DATA}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall kelp-amp.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT} maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelp-amp.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Add the program folder to PATH (kelpctl in any console)" SecPath
  ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
  ${StrStr} $1 "$0;" "$INSTDIR;"
  ${If} $1 == ""
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0;$INSTDIR"
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
SectionEnd

Section /o "Allow ports 5001, 3490, 1883 through the firewall on private networks" SecFirewall
  !insertmacro Run '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="kelp-amp"'
  !insertmacro Run '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="kelp-amp" dir=in action=allow protocol=TCP localport=5001,3490,1883 profile=private program="$INSTDIR\kelp-amp.exe"'
SectionEnd

; Last: the service starts with everything in place.
Section "-Start the service"
  !insertmacro Run '"$SYSDIR\sc.exe" start ${SERVICE}'
SectionEnd

; After the sections: it names them.
Function .onInit
  SetShellVarContext all
  SetRegView 64
  ; Silent installs choose the optional parts on the command line.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/FIREWALL" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecFirewall}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.StopService
  !insertmacro Run '"$SYSDIR\sc.exe" delete ${SERVICE}'
  !insertmacro Run '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="kelp-amp"'

  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
    ${un.WordReplace} "$0" ";$INSTDIR" "" "+" $0
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0"
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}

  Delete "$INSTDIR\kelp-amp.exe"
  Delete "$INSTDIR\kelpctl.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir /r "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; ${DATA} (settings, logs) stays: a later install takes it up again.
SectionEnd
