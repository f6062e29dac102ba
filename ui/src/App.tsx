// The application root: starts the stores once and decides through its gates what the window
// shows: a spinner, the login page, the model set-up, the onboarding or the application.
import { useEffect } from 'react'
import { BrowserRouter, Navigate, Route, Routes, useLocation } from 'react-router'
import { AuthStore, checkingSignIn, isSignedIn } from './account/authStore'
import { ToastView } from './frame/ToastView'
import { Spinner } from './frame/widgets/Spinner'
import { ModelSetup } from './firstrun/ModelSetup'
import { Onboarding } from './firstrun/Onboarding'
import { needsModelSetup, SetupStore } from './firstrun/setupStore'
import { Layout } from './layout/Layout'
import { LoginPage } from './login/LoginPage'
import { CommandPalette } from './palette/CommandPalette'
import { startRoot } from './root/startup'
import { settingsRead, SettingsStore } from './config/settingsStore'
import { UpdatePrompt } from './update/UpdatePrompt'

/** The whole-window wait while the account or the settings load. */
function WindowSpinner() {
  return (
    <div className="flex h-full w-full items-center justify-center bg-[#F8F8F8]">
      <Spinner size={24} color="transparent" track="#D4A843" />
    </div>
  )
}

function Gate() {
  const location = useLocation()
  const authLoading = AuthStore(checkingSignIn)
  const signedIn = AuthStore(isSignedIn)
  const settingsLoaded = SettingsStore(settingsRead)
  const onboardingComplete = SettingsStore((s) => s.onboardingComplete)
  const setUpModels = SetupStore(needsModelSetup)

  useEffect(() => {
    void SetupStore.getState().checkModels()
  }, [])

  const onLogin = location.pathname === '/login'
  if (authLoading) return <WindowSpinner />
  if (!signedIn && !onLogin) return <Navigate to="/login" replace />
  if (signedIn && onLogin) return <Navigate to="/dashboard" replace />
  if (setUpModels) return <ModelSetup onComplete={() => SetupStore.getState().markReady()} />
  // The onboarding waits for the stored settings, so an onboarded user never sees it flash.
  if (signedIn && !settingsLoaded) return <WindowSpinner />
  if (signedIn && !onboardingComplete)
    return <Onboarding onComplete={() => void SettingsStore.getState().completeOnboarding()} />
  return (
    <>
      {signedIn ? (
        <Layout />
      ) : (
        <Routes>
          <Route path="/login" element={<LoginPage />} />
        </Routes>
      )}
      <CommandPalette />
      <ToastView />
      <UpdatePrompt />
    </>
  )
}

export function App() {
  useEffect(() => startRoot(), [])
  return (
    <BrowserRouter>
      <Gate />
    </BrowserRouter>
  )
}
