import { useParams } from 'react-router'
import { Placeholder } from '../layout/Placeholder'

export function ProductPage() {
  const { slug } = useParams()
  return <Placeholder title={`Product: ${slug ?? ''}`} />
}
